#include "adapters/stt/task_id.h"

#include <openssl/rand.h>

namespace tavq_lib::stt::fun_asr {

std::optional<std::string> new_task_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace tavq_lib::stt::fun_asr
