#pragma once

/// @file
/// The envelope as the configuration writes it down: a section "[SAFETY]"
/// with the subsection "[ENVELOPE]", whose names and keys the arm's reader
/// never asks for, so that it reads such a file as before.
///
///   [SAFETY]
///   [ENVELOPE]
///   keepIn = "-450 -450 -100 450 450 600";
///   keepOut = "table -800 -800 -400 800 800 -150";
///   floor = "-150";
///   toolSpeed = "80";
///   jointSpeed = "40 40 40 90 90 -";
///   selfCollision = "ON";
///   linkRadius = "20";
///   gripperRadius = "30";

#include <string>
#include <vector>

#include "jorvane/common/Exception.h"
#include "jorvane/safety/Envelope.h"

namespace jorvane::safety {

/// The section the envelope is written in.
inline constexpr const char* kEnvelopeSection = "[SAFETY]";
/// Its one subsection.
inline constexpr const char* kEnvelopeSubsection = "[ENVELOPE]";

/// Every key the envelope's subsection takes.
const std::vector<std::string>& envelopeKeys();

/// A problem of the envelope's lines.
struct EnvelopeFinding {
    bool error = true;    ///< false: a warning
    int line = 0;         ///< 1-based; 0 for none
    std::string key;      ///< empty for none
    std::string message;  ///< what is wrong, for a person
};

/// What a configuration's text says about the envelope, and what is wrong
/// with it. Without the section: no limits, self-collision on.
struct EnvelopeReading {
    EnvelopeLimits limits;                  ///< what could be read
    std::vector<EnvelopeFinding> findings;  ///< what is wrong, in line order
    int sectionLine = 0;                    ///< the "[SAFETY]" line, 1-based; 0 when there is none
};

/// Reads the envelope from a configuration's text. Sends nothing.
EnvelopeReading readEnvelopeText(const std::string& text);

/// What the limits cannot mean for this arm (a floor above the shoulder, a
/// keep-out box around it, a keep-in box that holds no tool point, more
/// joint caps than motors): each would refuse every target or none.
std::vector<EnvelopeFinding> checkEnvelopeForArm(const EnvelopeLimits& limits,
                                                 const ArmShape& shape);

/// The envelope's section is malformed: the arm is not opened.
class EnvelopeConfigException : public Exception {
public:
    /// Error -72: "'orvane6W.cfg': line 80: ..." for the first error found.
    explicit EnvelopeConfigException(const std::string& message);
};

/// The limits of a configuration file's text.
/// @throw EnvelopeConfigException for any error among the findings
EnvelopeLimits envelopeLimitsOf(const std::string& text, const std::string& file);

/// The limits of a configuration file.
/// @throw EnvelopeConfigException, also for a file that cannot be read
EnvelopeLimits readEnvelopeFile(const std::string& path);

}  // namespace jorvane::safety
