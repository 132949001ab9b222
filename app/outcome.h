#ifndef FIREWALL_PANEL_APP_OUTCOME_H_
#define FIREWALL_PANEL_APP_OUTCOME_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// A failure carried as a value from where it happens to the one place that answers it.
//
// The kind tells callers what sort of failure it is, since some endpoints answer them
// differently: `decoding` covers text that does not decode or parse (tool output that is not
// UTF-8, a store file that is not UTF-8 JSON); `start` and `timeout` are the command runner's;
// `io` is any other failure (a file that cannot be read or written, a store whose top level
// is not an object). The description is a plain English sentence shown to the user as is.
enum class FailureKind { start, timeout, decoding, io };

struct Failure {
  FailureKind kind;
  std::string description;
};

// Either a value or a Failure. Cheap to move; the caller checks ok() before value().
template <typename T>
class Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Outcome(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const& { assert(ok()); return std::get<T>(state_); }
  T& value() & { assert(ok()); return std::get<T>(state_); }
  T&& value() && { assert(ok()); return std::get<T>(std::move(state_)); }
  const Failure& failure() const { assert(!ok()); return std::get<Failure>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// What an operation that gives nothing returns: std::nullopt on success.
using MaybeFailure = std::optional<Failure>;

#endif  // FIREWALL_PANEL_APP_OUTCOME_H_
