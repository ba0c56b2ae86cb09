// Owning handles for the blocks that the memory service hands out: each
// releases its block through the service when it goes, so that no failure
// path frees by hand and nothing is released twice.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "platform/services.h"

namespace sorvanel {

// One block of the memory service; move-only. Empty after a failed request,
// a release or a move.
class MemoryBlock {
public:
    MemoryBlock() = default;
    ~MemoryBlock() { Release(); }
    MemoryBlock(MemoryBlock&& other) noexcept
        : services_(std::exchange(other.services_, nullptr)),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    {
    }
    MemoryBlock& operator=(MemoryBlock&& other) noexcept
    {
        if (this != &other) {
            Release();
            services_ = std::exchange(other.services_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    // A zero-filled block of `bytes`, or an empty handle when the service
    // refuses.
    [[nodiscard]] static MemoryBlock Allocate(EngineServices& services, MemoryKind kind,
                                              std::size_t bytes)
    {
        MemoryBlock block;
        block.data_ = services.AllocateBlock(kind, bytes);
        if (block.data_) {
            block.services_ = &services;
            block.size_ = bytes;
        }
        return block;
    }

    // Resizes the block, keeping its contents. False when the service
    // refuses; the block is then as it was.
    [[nodiscard]] bool Grow(MemoryKind kind, std::size_t newBytes)
    {
        if (!data_) return false;
        void* grown = services_->GrowBlock(kind, data_, newBytes);
        if (!grown) return false;
        data_ = grown;
        size_ = newBytes;
        return true;
    }

    // Makes the block addressable; false when the service cannot (and for
    // an empty handle).
    [[nodiscard]] bool Lock(MemoryKind kind) const
    {
        return data_ && services_->LockBlock(kind, data_, size_);
    }

    // Gives the block back to the service; an empty handle does nothing.
    void Release()
    {
        if (data_) services_->FreeBlock(data_);
        services_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    void* Data() const { return data_; }
    template <typename T>
    T* As() const
    {
        return static_cast<T*>(data_);
    }
    std::size_t Size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    EngineServices* services_ = nullptr;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// One record of type T placed in a block of the memory service; its
// destructor runs before the block goes back. Move-only.
template <typename T>
class BlockRecord {
public:
    BlockRecord() = default;
    ~BlockRecord() { Reset(); }
    BlockRecord(BlockRecord&& other) noexcept = default;
    BlockRecord& operator=(BlockRecord&& other) noexcept
    {
        if (this != &other) {
            Reset();
            block_ = std::move(other.block_);
        }
        return *this;
    }
    BlockRecord(const BlockRecord&) = delete;
    BlockRecord& operator=(const BlockRecord&) = delete;

    // A value-initialised record, or an empty handle when the service
    // refuses the block.
    [[nodiscard]] static BlockRecord Create(EngineServices& services, MemoryKind kind)
    {
        BlockRecord record;
        record.block_ = MemoryBlock::Allocate(services, kind, sizeof(T));
        if (record.block_) new (record.block_.Data()) T{};
        return record;
    }

    // Ends the record and releases its block; an empty handle does nothing.
    void Reset()
    {
        if (block_) {
            Get()->~T();
            block_.Release();
        }
    }

    T* Get() const { return block_.As<T>(); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    MemoryBlock block_;
};

}  // namespace sorvanel
