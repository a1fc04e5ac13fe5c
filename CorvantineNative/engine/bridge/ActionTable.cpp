#include "bridge/ActionTable.h"

namespace corvantine {

void ActionTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

const ActionTable::Handler* ActionTable::find(std::string_view name) const {
    auto it = handlers_.find(std::string(name));
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace corvantine
