#ifndef FIREWALL_PANEL_RULES_COMPOSITION_H_
#define FIREWALL_PANEL_RULES_COMPOSITION_H_

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "app/outcome.h"

// The refusal of a rule request: the one failure of its own that composing rules can give. Its
// message is shown to the user as is (status 400).
struct CompositionError {
  std::string message;
};

// What a step of composing rules gives: a value, a composition error (the request is refused),
// or a Failure met while reading the object store or running the tool, passed on unchanged.
template <typename T>
class Composition {
 public:
  Composition(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Composition(CompositionError error) : state_(std::move(error)) {}  // NOLINT
  Composition(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  bool refused() const { return std::holds_alternative<CompositionError>(state_); }
  bool failed() const { return std::holds_alternative<Failure>(state_); }

  const T& value() const& { assert(ok()); return std::get<T>(state_); }
  T&& value() && { assert(ok()); return std::get<T>(std::move(state_)); }
  const CompositionError& error() const { assert(refused()); return std::get<CompositionError>(state_); }
  const Failure& failure() const { assert(failed()); return std::get<Failure>(state_); }

  // Passes a refusal or a failure on to a step that gives another type.
  template <typename U>
  Composition<U> pass_on() const {
    if (refused()) return error();
    return failure();
  }

 private:
  std::variant<T, CompositionError, Failure> state_;
};

#endif  // FIREWALL_PANEL_RULES_COMPOSITION_H_
