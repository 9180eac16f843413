#pragma once
// The package's one error type and a value-or-error wrapper.
// Both are plain values: safe to copy and to pass between threads.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace lumisk {

class Error {
public:
    enum class Category {
        badInput,     // outside input that can't be read: a malformed file, reply or request
        io,           // a file or folder couldn't be read or written
        unreachable,  // a server or program couldn't be reached or started
        refused,      // a peer answered with a refusal (an HTTP error, an exit status)
        unavailable,  // something needed isn't there (no model, no toolchain)
        cancelled,    // the work was stopped
    };

    Error(Category category, std::string message) : category_(category), message_(std::move(message)) {}

    static Error badInput(std::string message) { return {Category::badInput, std::move(message)}; }
    static Error io(std::string message) { return {Category::io, std::move(message)}; }
    static Error unreachable(std::string message) { return {Category::unreachable, std::move(message)}; }
    static Error refused(std::string message) { return {Category::refused, std::move(message)}; }
    static Error unavailable(std::string message) { return {Category::unavailable, std::move(message)}; }
    static Error cancelled(std::string message) { return {Category::cancelled, std::move(message)}; }

    Category category() const { return category_; }

    // A readable text naming the cause, usually "context: detail".
    const std::string& message() const { return message_; }

    // A copy whose message is prefixed with "context: ".
    Error withContext(const std::string& context) const
    {
        Error copy(category_, context + ": " + message_);
        copy.timeoutSetting_ = timeoutSetting_;
        return copy;
    }

    // The setting whose time ran out, when the peer was reached but too slow (its remedy, not a
    // start of the peer); empty otherwise.
    const std::string& timeoutSetting() const { return timeoutSetting_; }
    Error withTimeoutSetting(std::string setting) const
    {
        Error copy = *this;
        copy.timeoutSetting_ = std::move(setting);
        return copy;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Category category_;
    std::string message_;
    std::string timeoutSetting_;
};

// Holds either a value or an Error. REQUIRES for value()/error(): the matching ok() state.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(state_);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> state_;
};

// The result of an operation that yields nothing on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)), failed_(true) {}
    static Status success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(failed_);
        return error_;
    }

private:
    Error error_{Error::Category::badInput, {}};
    bool failed_ = false;
};

}  // namespace lumisk
