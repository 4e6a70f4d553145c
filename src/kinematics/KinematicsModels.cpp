#include "jorvane/kinematics/KinematicsModels.h"

#include "jorvane/kinematics/OrvaneKinematics5W.h"
#include "jorvane/kinematics/OrvaneKinematics6RG.h"
#include "jorvane/kinematics/OrvaneKinematics6RT.h"
#include "jorvane/kinematics/OrvaneKinematics6W.h"

namespace ZVK {

std::unique_ptr<OrvaneKinematics> makeKinematicsModel(const std::string& name) {
    if (name == kOrvane6RG) {
        return std::make_unique<OrvaneKinematics6RG>();
    }
    if (name == kOrvane6RT) {
        return std::make_unique<OrvaneKinematics6RT>();
    }
    if (name == kOrvane6W) {
        return std::make_unique<OrvaneKinematics6W>();
    }
    if (name == kOrvane5W) {
        return std::make_unique<OrvaneKinematics5W>();
    }
    return nullptr;
}

}  // namespace ZVK
