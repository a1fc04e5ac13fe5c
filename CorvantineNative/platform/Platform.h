#pragma once

#include <memory>

#include "platform/TranslationService.h"
#include "runtime/MainLoop.h"

namespace corvantine {

/// Everything the bridge needs from the machine, made once per process. Members may be
/// null where a machine offers nothing (tests inject fakes).
struct Platform {
    std::unique_ptr<TranslationService> translation;
};

/// The Linux backends; defined by the one file that names them.
Platform makeLinuxPlatform(MainLoop& loop);

}  // namespace corvantine
