// Drives coroutines to completion on one io_context, the single-threaded executor a
// session lives on. Create it before the sessions it runs and let it outlive them.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tavq_lib::testing {

class Runner {
public:
    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        std::optional<T> out;
        if (io_.stopped()) io_.restart();  // it stops whenever it runs out of work
        boost::asio::co_spawn(io_, store(std::move(operation), out), boost::asio::detached);
        // Other work (a connection's reader) stays pending; stop once this one is done.
        while (!out) io_.run_one();
        return std::move(*out);
    }

    boost::asio::io_context& io() { return io_; }

private:
    template <typename T>
    static boost::asio::awaitable<void> store(boost::asio::awaitable<T> operation, std::optional<T>& out) {
        out.emplace(co_await std::move(operation));
    }

    boost::asio::io_context io_;
};

}  // namespace tavq_lib::testing
