#include "bridge/ActionTable.h"

namespace corvantine {

void ActionTable::add(std::string name, Handler handler, ActionUse use) {
    handlers_[std::move(name)] = Entry{std::move(handler), use};
}

const ActionTable::Handler* ActionTable::find(std::string_view name) const {
    auto it = handlers_.find(std::string(name));
    return it == handlers_.end() ? nullptr : &it->second.handler;
}

ActionUse ActionTable::use(std::string_view name) const {
    auto it = handlers_.find(std::string(name));
    return it == handlers_.end() ? ActionUse::reads : it->second.use;
}

}  // namespace corvantine
