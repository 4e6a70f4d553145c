#pragma once

#include "jorvane/transport/CCplBase.h"

/// Intermediate base of the serial protocols; it has no instances.
class CCplSerial : public CCplBase {
protected:
    CCplSerial() = default;
};
