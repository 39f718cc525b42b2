#pragma once
// Whole page-aligned blocks for secrets, locked in RAM when the system allows it. A secret gets
// pages of its own: munlock does not nest, so two secrets sharing a page would unlock each
// other on release.

#include <cstddef>
#include <cstdint>

namespace velmora::crypto {

[[nodiscard]] std::size_t page_size();

// bytes rounded up to whole pages (at least one).
[[nodiscard]] std::size_t whole_pages(std::size_t bytes);

[[nodiscard]] std::uint8_t* allocate_pages(std::size_t size);
void free_pages(std::uint8_t* pages, std::size_t size);

// Locks the block; on failure writes the process's one warning and answers false.
[[nodiscard]] bool lock_pages(std::uint8_t* pages, std::size_t size);
// A failure is ignored: the pages are given back either way.
void unlock_pages(std::uint8_t* pages, std::size_t size);

}  // namespace velmora::crypto
