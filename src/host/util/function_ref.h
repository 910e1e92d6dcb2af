/// A callable argument that is only used during the call: no copy and no allocation. It is as safe
/// between threads as what it refers to.
#pragma once

#include <type_traits>
#include <utility>

namespace vqsm {

template <typename Signature>
class FunctionRef;

template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <typename Callable>
    requires(!std::is_same_v<Callable, FunctionRef> &&
             std::is_invocable_r_v<Result, const Callable&, Args...>)
  FunctionRef(const Callable& callable)  // Implicit, so that a lambda can be passed as it is.
      : callable_(&callable), invoke_([](const void* target, Args... args) -> Result {
          return static_cast<Result>(
              (*static_cast<const Callable*>(target))(std::forward<Args>(args)...));
        }) {}

  Result operator()(Args... args) const { return invoke_(callable_, std::forward<Args>(args)...); }

 private:
  const void* callable_;
  Result (*invoke_)(const void*, Args...);
};

}  // namespace vqsm
