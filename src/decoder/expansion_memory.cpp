// expansion_memory.cpp - sizing and allocating the expansion's memory.
#include "decoder/expansion_memory.h"

#include "decoder/block_sizes.h"
#include "decoder/code_limits.h"

namespace vostrel {

namespace {

constexpr std::size_t input_block_size = std::size_t{256} << 10;

}  // namespace

bool allocate_expansion_memory(expansion_memory& m, large_block_hint hint) {
  try {
    m.suffix_table.assign(table_entries, 0);
    m.prefix_table.assign(table_entries, 0);
    m.decode_stack.resize(decode_stack_size);
    m.input_block.resize(input_block_size);
    m.output_block.resize(output_block_size);
    m.spare_block.resize(output_block_size);
    for (byte_block* b : {&m.output_block, &m.spare_block}) {
      if (hint != nullptr) hint(b->data(), large_page_span(b->size()));
    }
    m.string_table.assign(table_entries, 0);
    m.length_table.assign(table_entries, 0);
    return true;
  } catch (const std::bad_alloc&) {
    m = expansion_memory{};
    return false;
  }
}

}  // namespace vostrel
