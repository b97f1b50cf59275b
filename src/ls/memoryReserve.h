// Room kept aside for the moment memory runs out. While a reserve is active
// it is the program's new handler: an allocation that finds no memory
// releases a room (first the serving room, then the unwinding room) and is
// tried again; only with both gone does it throw std::bad_alloc. The server
// asks memoryShort() at its check points (in the loops that build large
// answers) and abandons the request there with std::bad_alloc, so that the
// destructors that run while it unwinds (the JSON values' destructors
// allocate, and must not fail) find the unwinding room. The server takes both
// rooms back after each message, and serves no message while it cannot.
#pragma once

#include <cstddef>
#include <new>

namespace tarvex::ls {

class MemoryReserve {
public:
    // Sets [bytes] aside twice (serving, unwinding) and installs the
    // handler; one reserve at a time.
    explicit MemoryReserve(std::size_t bytes);
    // Restores the previous new handler and gives the room back.
    ~MemoryReserve();
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;

    // Takes the rooms back if they were used; false while memory is too short.
    bool replenish() noexcept;
    // Whether the room is set aside now.
    bool held() const noexcept { return room_ != nullptr && unwindRoom_ != nullptr; }
    // Whether the active reserve's serving room was released (memory ran out
    // in the message being served); false without an active reserve.
    static bool memoryShort() noexcept;
    // How many times memory ran out and the room was released.
    std::size_t releases() const noexcept { return releases_; }

private:
    static void handler();

    std::size_t bytes_;
    void* room_ = nullptr;
    void* unwindRoom_ = nullptr;
    std::size_t releases_ = 0;
    std::new_handler previous_ = nullptr;
};

} // namespace tarvex::ls
