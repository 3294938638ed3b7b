#pragma once
// Float buffers kept for reuse between windows. Every window needs some
// hundred megabytes of activations and caches; fresh allocations of that size
// come straight from the kernel and fault in page by page (about a tenth of a
// second per window), so buffers go back to the model's pool when a window
// is done; large ones sit on large pages (LargePages.h). Thread-safe;
// contents of an acquired buffer are unspecified.
#include "compute/LargePages.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace talvoro::compute {

using FloatBuffer = std::vector<float, LargePageAllocator<float>>;

class BufferPool {
public:
    explicit BufferPool(std::size_t maxKeptBuffers) : maxKept_(maxKeptBuffers) {}

    FloatBuffer acquire(std::size_t size) {
        FloatBuffer buffer;
        {
            std::lock_guard lock(mutex_);
            // The smallest kept buffer that is large enough.
            std::size_t best = free_.size();
            for (std::size_t i = 0; i < free_.size(); ++i)
                if (free_[i].capacity() >= size &&
                    (best == free_.size() || free_[i].capacity() < free_[best].capacity()))
                    best = i;
            if (best != free_.size()) {
                buffer = std::move(free_[best]);
                free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
            }
        }
        buffer.resize(size);
        return buffer;
    }

    void release(FloatBuffer&& buffer) {
        if (buffer.capacity() == 0)
            return;
        std::lock_guard lock(mutex_);
        if (free_.size() < maxKept_)
            free_.push_back(std::move(buffer));
    }

private:
    const std::size_t maxKept_;
    std::mutex mutex_;
    std::vector<FloatBuffer> free_;
};

// A buffer on loan from a pool for the lifetime of this object.
class PooledBuffer {
public:
    PooledBuffer() = default;
    PooledBuffer(BufferPool& pool, std::size_t size) : pool_(&pool), data_(pool.acquire(size)) {}
    PooledBuffer(PooledBuffer&& other) noexcept : pool_(other.pool_), data_(std::move(other.data_)) {
        other.pool_ = nullptr;
    }
    PooledBuffer& operator=(PooledBuffer&& other) noexcept {
        if (this != &other) {
            giveBack();
            pool_ = other.pool_;
            data_ = std::move(other.data_);
            other.pool_ = nullptr;
        }
        return *this;
    }
    ~PooledBuffer() { giveBack(); }

    float* data() { return data_.data(); }
    const float* data() const { return data_.data(); }
    std::size_t size() const { return data_.size(); }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }

private:
    void giveBack() {
        if (pool_)
            pool_->release(std::move(data_));
        pool_ = nullptr;
    }
    BufferPool* pool_ = nullptr;
    FloatBuffer data_;
};

} // namespace talvoro::compute
