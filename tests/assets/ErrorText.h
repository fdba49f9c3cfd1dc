#pragma once

#include <exception>
#include <string>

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
