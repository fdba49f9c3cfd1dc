#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

// The what() of the exception a call throws; "no exception" when it returns.
template <typename F>
std::string ErrorText(F&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

// ErrorText of a call run on a thread of its own, or "still running after N ms" when it has
// neither returned nor thrown by then: a hang shows as a failure rather than a stuck test. The
// call is left running, so it must own what it reads (capture by value).
template <typename F>
std::string ErrorTextWithin(std::chrono::milliseconds limit, F call)
{
    auto text = std::make_shared<std::promise<std::string>>();
    std::future<std::string> done = text->get_future();
    std::thread([text, call = std::move(call)]() mutable { text->set_value(ErrorText(call)); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        return fmt::format("still running after {} ms", limit.count());
    }
    return done.get();
}
