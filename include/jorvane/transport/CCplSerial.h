#pragma once

/// @file
/// The intermediate base of the serial protocols.

#include "jorvane/transport/CCplBase.h"

/// Intermediate base of the serial protocols; it has no instances.
class CCplSerial : public CCplBase {
protected:
    /// Only derived protocols construct it.
    CCplSerial() = default;
};
