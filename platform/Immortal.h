#pragma once
// Nothing here allocates: the crash path may use it.
#include <new>
#include <utility>

namespace kv {

// An object that is constructed where it stands and never destroyed. The
// crash reporter's leak report runs after every other static destructor of
// the module; the state it reports through must still stand then. Immortal
// itself is trivially destructible, so no destructor is registered for it at
// the program's end. Use it as a function-local static: constructed on first
// use, whatever the order of the units' initialisers.
template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& operator*() noexcept { return *Get(); }
    T* operator->() noexcept { return Get(); }
    T* Get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

    // Destroys the object and makes a fresh one: whatever it held is given
    // back.
    void Reset()
    {
        Get()->~T();
        ::new (static_cast<void*>(storage_)) T();
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace kv
