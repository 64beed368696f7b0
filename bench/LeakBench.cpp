// What the leak catcher costs an allocation: operator new and delete of this
// executable against plain new and delete (the C++ runtime's own: new[]
// calls new, which calls malloc; delete[] calls delete, which calls free) on
// the same sizes, in one process (see README.md). LeakBench carries reporter
// data that turns catching on; LeakBenchPass carries none, so its new and
// delete pass straight to the C heap.
//   LeakBench.exe [BLOCKS]     default 10000 blocks per round, 7 rounds each
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "BenchClock.h"
#include "crashreport/core/leaks/ELeaks.h"

namespace {

// Sizes of 8 to 263 bytes, the same every round.
std::vector<std::size_t> Sizes(int blocks)
{
    std::vector<std::size_t> sizes;
    unsigned seed = 12345;
    for (int i = 0; i < blocks; ++i) {
        seed = seed * 1103515245u + 12345u;
        sizes.push_back(8 + (seed >> 16) % 256);
    }
    return sizes;
}

// A few frames between the loop and the allocation, as in a program.
[[gnu::noinline]] char* NewBlock(std::size_t size, int depth)
{
    return depth == 0 ? new char[size] : NewBlock(size, depth - 1);
}

// Plain new and delete, layered as the runtime's own are.
[[gnu::noinline]] void* PlainNew(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* PlainNewArray(std::size_t size) { return PlainNew(size); }
[[gnu::noinline]] void PlainDelete(void* block) { std::free(block); }
[[gnu::noinline]] void PlainDeleteArray(void* block) { PlainDelete(block); }

[[gnu::noinline]] char* PlainBlock(std::size_t size, int depth)
{
    return depth == 0 ? static_cast<char*>(PlainNewArray(size)) : PlainBlock(size, depth - 1);
}

// Every block made, then every block released (each touched once).
template <class Make, class Release>
double SecondsFor(const std::vector<std::size_t>& sizes, std::vector<char*>& blocks, Make make, Release release)
{
    const double start = kvbench::Now();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        blocks[i] = make(sizes[i]);
        blocks[i][0] = 1;
    }
    for (char* block : blocks) release(block);
    return kvbench::Now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    constexpr int kRounds = 7;
    const bool catching = kv::crashreport::CatchingAllocations();
    const std::vector<std::size_t> sizes = Sizes(count);
    std::vector<char*> blocks(sizes.size());
    const auto newBlock = [](std::size_t size) { return NewBlock(size, 3); };
    const auto deleteBlock = [](char* block) { delete[] block; };
    const auto plainBlock = [](std::size_t size) { return PlainBlock(size, 3); };
    const auto plainDelete = [](char* block) { PlainDeleteArray(block); };
    SecondsFor(sizes, blocks, newBlock, deleteBlock);
    SecondsFor(sizes, blocks, plainBlock, plainDelete);
    std::vector<double> caught, plain;
    for (int round = 0; round < kRounds; ++round) {
        caught.push_back(SecondsFor(sizes, blocks, newBlock, deleteBlock));
        plain.push_back(SecondsFor(sizes, blocks, plainBlock, plainDelete));
    }
    const double perNew = kvbench::Median(caught) / count * 1e6;
    const double perPlain = kvbench::Median(plain) / count * 1e6;
    std::printf("new and delete, %s: %.3f us\n", catching ? "leak catcher on" : "leak catcher off (no reporter data)",
                perNew);
    std::printf("plain new and delete: %.3f us\n", perPlain);
    std::printf("ratio: %.2f (goal: at most %s)\n", perNew / perPlain, catching ? "3" : "1.1");
    return 0;
}
