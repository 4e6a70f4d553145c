/*
 * Works out what a mistyped word or number was meant to be. closestTo first looks for a candidate
 * that differs only in case, then for the one with the fewest edits, within a limit set by the
 * word's length. digitsMeant replaces letters that look like digits and gives up at any other
 * character that has no place in a whole number.
 */
#include "config/Spelling.h"

#include <algorithm>
#include <cctype>

namespace config_spelling {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Edits from a to b, a swap of two neighbours counting as one.
std::size_t distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // d[i][j] is the cost of turning the first i characters of a into the first j of b, built from
    // cells filled before it.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= m; ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // "ab" to "ba" costs 2 by changes, but d[0][0] + 1 = 1 by this swap.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// Two edits in a short word make another word, not a typo of it.
std::size_t allowedEdits(const std::string& word) { return word.size() >= 6 ? 2 : 1; }

}  // namespace

std::string closestTo(const std::string& word, const std::vector<std::string>& candidates) {
    // Tried first because distance() counts case: "STATIC" and "static" are 6 edits apart and
    // would fail below.
    for (const std::string& c : candidates) {
        if (lower(c) == lower(word) && c != word) {
            return c;
        }
    }
    std::string best;
    std::size_t bestDistance = allowedEdits(word) + 1;
    for (const std::string& c : candidates) {
        const std::size_t d = distance(word, c);
        // An exact match is passed over, and on a tie the earlier candidate stays.
        if (d > 0 && d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

std::string digitsMeant(const std::string& value) {
    std::string digits;
    bool changed = false;
    bool typed = false;  // a digit as typed, so that a word is not taken for a number
    for (char c : value) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digits += c;
            typed = true;
        } else if (c == 'O' || c == 'o') {
            digits += '0';
            changed = true;
        } else if (c == 'l' || c == 'I') {
            digits += '1';
            changed = true;
        } else if ((c == '-' || c == '+') && digits.empty()) {
            digits += c;
        } else {
            return "";
        }
    }
    // "-l0" gives "-10"; "3600" has nothing to replace and "lO" no typed digit, so both give an
    // empty string.
    return changed && typed ? digits : "";
}

}  // namespace config_spelling
