#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command_result.h"

// The console's commands: one dispatcher over a registry of handlers.
namespace desktop::commands {

/// A handler that runs as a task of the runtime; several may be in flight at once.
using TaskHandler = std::function<boost::asio::awaitable<CommandResult>(nlohmann::json args)>;
/// A task handler whose answer is JSON text, passed on as it stands (the studio's replies).
using TextTaskHandler = std::function<boost::asio::awaitable<TextResult>(nlohmann::json args)>;
/// A handler answered before the dispatcher returns, on the calling thread.
using ImmediateHandler = std::function<CommandResult(const nlohmann::json& args)>;

/// One named argument and the JSON it must deserialise from.
struct Parameter {
    std::string name;
    /// True when the value has the declared type. Absent and null members never reach it:
    /// every declared argument is required.
    std::function<bool(const nlohmann::json&)> accepts;
};

struct Command {
    std::vector<Parameter> parameters;
    TaskHandler task;            // set for task commands
    ImmediateHandler immediate;  // set for commands answered at once
    TextTaskHandler text_task;   // set for task commands answering in text form
};

/// Value checks for parameters.
bool is_string(const nlohmann::json& value);
bool is_object(const nlohmann::json& value);
/// A string equal to one of `values`.
std::function<bool(const nlohmann::json&)> one_of(std::vector<std::string> values);

/// Routes each console invocation by name. Names it does not know and arguments that do
/// not match the declared parameters are rejected with the shell's own text and never
/// reach a handler. Unknown members of the arguments are ignored.
class Dispatcher {
public:
    explicit Dispatcher(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void add(const std::string& name, Command command) { commands_[name] = std::move(command); }

    /// `reply` gets the outcome exactly once: before `dispatch` returns for rejections and
    /// immediate commands, else on a runtime thread when the task ends. A command that
    /// answers in text form answers through `text_reply` when it is given, else its text
    /// is parsed for `reply`.
    void dispatch(const std::string& name, nlohmann::json args, std::function<void(CommandResult)> reply,
                  std::function<void(TextResult)> text_reply = nullptr) const;

    /// The outcome as an awaitable, for callers on the runtime (tests); text answers parsed.
    boost::asio::awaitable<CommandResult> call(const std::string& name, nlohmann::json args) const;

    /// The shell's rejection of the invocation, if any.
    std::optional<std::string> reject(const std::string& name, const nlohmann::json& args) const;

private:
    boost::asio::any_io_executor executor_;
    std::map<std::string, Command> commands_;
};

/// The commands whose work lives in other modules of the program; `main` fills them.
/// Empty members answer that this build does not carry the feature.
struct CommandHandlers {
    TaskHandler voice_catalog;
    TaskHandler voice_refresh;
    TaskHandler voice_save_key;  // args: key, purpose
    ImmediateHandler voice_consent;
    TaskHandler voice_clone;  // args: consentVersion
    TaskHandler account_command;  // args: command
    ImmediateHandler account_configured;
};

/// Registers the nine commands: `studio` and `open_captions` are the shell's own, the
/// others come from `handlers`.
void register_console_commands(Dispatcher& dispatcher, TextTaskHandler studio, TaskHandler open_captions,
                               const CommandHandlers& handlers);

}  // namespace desktop::commands
