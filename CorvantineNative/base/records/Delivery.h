#pragma once

#include <optional>
#include <string_view>

namespace corvantine {

/// The delivery state of a line. The first four are pending.
enum class Delivery { waiting, translating, synthesizing, playing, subtitle, played, held, cancelled };

/// The state's label, its textual form everywhere ("排队中", "翻译中", …).
std::string_view deliveryLabel(Delivery state);
/// The state with this exact label; none for any other text.
std::optional<Delivery> deliveryFromLabel(std::string_view label);
/// Waiting, translating, synthesizing or playing.
bool isPending(Delivery state);

}  // namespace corvantine
