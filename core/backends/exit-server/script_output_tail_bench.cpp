// Appending to the server script's output tail once its bounds are full:
// the cost per piece, for pieces of 1, 64 and 4096 bytes, after the tail
// already holds far more than it keeps. Aim: the cost follows the piece's
// size (about the same "bytes_per_second" for every size), never the
// tail's: 1 MiB in 1-byte pieces well under a second.

#include <benchmark/benchmark.h>

#include <string>

#include "core/backends/exit-server/script_output_tail.h"

namespace pelorin::script_output_tail_bench {
namespace {

void BM_AppendToAFullTail(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string piece;
  // Lines of 80 characters, some of them two-byte ones.
  for (std::size_t i = 0; i < size; ++i) piece += (i % 81 == 80) ? '\n' : (i % 7 ? 'a' : 'z');
  ScriptOutputTail tail;
  for (std::size_t filled = 0; filled < 4 * ScriptOutputTail::kLimit; filled += piece.size())
    tail.append(piece);
  for (auto _ : state) tail.append(piece);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AppendToAFullTail)->Arg(1)->Arg(64)->Arg(4096);

}  // namespace
}  // namespace pelorin::script_output_tail_bench
