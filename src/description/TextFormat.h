#pragma once

// Numbers and names as the description's texts write them.

#include <array>
#include <charconv>
#include <string>

namespace jorvane::text {

// The shortest text that reads back as the same double: 0.2, not 0.20000000000000001.
inline std::string number(double value) {
    if (value == 0) {
        return "0";  // and never "-0"
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

inline std::string triple(const std::array<double, 3>& v) {
    return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
}

inline std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace jorvane::text
