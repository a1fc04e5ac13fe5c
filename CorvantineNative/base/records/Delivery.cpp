#include "records/Delivery.h"

#include <array>
#include <utility>

namespace corvantine {
namespace {
constexpr std::array<std::pair<Delivery, std::string_view>, 8> labels{{
    {Delivery::waiting, "排队中"},
    {Delivery::translating, "翻译中"},
    {Delivery::synthesizing, "合成语音中"},
    {Delivery::playing, "播出中"},
    {Delivery::subtitle, "已出字幕"},
    {Delivery::played, "已播出"},
    {Delivery::held, "已暂缓"},
    {Delivery::cancelled, "已撤回"},
}};
}  // namespace

std::string_view deliveryLabel(Delivery state) {
    for (const auto& [s, label] : labels) {
        if (s == state) return label;
    }
    return {};
}

std::optional<Delivery> deliveryFromLabel(std::string_view label) {
    for (const auto& [s, l] : labels) {
        if (l == label) return s;
    }
    return std::nullopt;
}

bool isPending(Delivery state) {
    return state == Delivery::waiting || state == Delivery::translating || state == Delivery::synthesizing ||
           state == Delivery::playing;
}

}  // namespace corvantine
