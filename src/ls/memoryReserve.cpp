/*
 * Trades two blocks of memory for retries of failed allocations: the static handler, which
 * operator new calls without an object, finds the reserve through `active`, and a null room
 * pointer records that the room is spent.
 */
#include "ls/memoryReserve.h"


namespace tarvex::ls {

namespace {

MemoryReserve* active = nullptr;

} // namespace

MemoryReserve::MemoryReserve(std::size_t bytes) : bytes_(bytes)
{
    room_ = ::operator new(bytes_, std::nothrow);
    unwindRoom_ = ::operator new(bytes_, std::nothrow);
    previous_ = std::set_new_handler(&MemoryReserve::handler);
    active = this;
}

MemoryReserve::~MemoryReserve()
{
    std::set_new_handler(previous_);
    active = nullptr;
    ::operator delete(room_);
    ::operator delete(unwindRoom_);
}

bool MemoryReserve::replenish() noexcept
{
    // Both allocations can run handler() themselves, so taking the serving room may give up the
    // unwinding room just taken; held() therefore looks at both again.
    if (unwindRoom_ == nullptr) unwindRoom_ = ::operator new(bytes_, std::nothrow);
    if (room_ == nullptr) room_ = ::operator new(bytes_, std::nothrow);
    return held();
}

bool MemoryReserve::memoryShort() noexcept { return active != nullptr && active->room_ == nullptr; }

void MemoryReserve::handler()
{
    // Called by operator new when it finds no memory: release a room and let
    // it try again, or fail the allocation.
    if (active != nullptr && active->room_ != nullptr) {
        ::operator delete(active->room_);
        // Null keeps the room from being deleted twice and is what memoryShort() reports.
        active->room_ = nullptr;
        ++active->releases_;
        return;
    }
    if (active != nullptr && active->unwindRoom_ != nullptr) {
        ::operator delete(active->unwindRoom_);
        active->unwindRoom_ = nullptr;
        return;
    }
    throw std::bad_alloc();
}

} // namespace tarvex::ls
