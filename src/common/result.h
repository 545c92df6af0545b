// Result<T>: a value or a user-facing error text. Fallible operations
// return it instead of throwing across module boundaries, and TRY passes an
// error on unchanged.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tallyvane {

// The error side of a Result: the text the caller shows or passes on.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(state_).message; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

// The value of a Result taken out of it; nothing for Result<void>.
template <class T>
T take_value(Result<T>&& result) {
  return std::move(result).value();
}
inline void take_value(Result<void>&&) {}

}  // namespace tallyvane

// TRY(expression): the value of the Result that `expression` gives, or, when
// it holds an error, a return of that error from the enclosing function
// (which returns a Result of any type). A statement expression, as GCC and
// Clang accept it.
#define TRY(expression)                                                   \
  ({                                                                      \
    auto try_result_ = (expression);                                      \
    if (!try_result_) return ::tallyvane::fail(try_result_.error());      \
    ::tallyvane::take_value(std::move(try_result_));                      \
  })
