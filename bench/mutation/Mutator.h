#ifndef BENCH_MUTATION_MUTATOR_H
#define BENCH_MUTATION_MUTATOR_H

// Mutations of a text file for the mutation run: Mutate(text) applies one to
// four random steps (a flipped bit, a hostile byte, a deleted or copied span,
// a copied or deleted line, a number swapped for a hostile one, a cut end).
// The same seed gives the same mutants in the same order. It knows nothing
// of the file's format and never checks what it makes.
//   Mutator mutator(seed);
//   const std::string mutant = mutator.Mutate(seedText);

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

class Mutator
{
public:
    explicit Mutator(uint64_t seed) : rng_(seed) {}

    std::string Mutate(std::string text);

private:
    int Pick(int low, int high);
    size_t At(const std::string& text);
    void FlipBit(std::string& text);
    void SetByte(std::string& text);
    void DeleteSpan(std::string& text);
    void CopySpan(std::string& text);
    // (start, length) of each line, its line end included.
    std::vector<std::pair<size_t, size_t>> Lines(const std::string& text);
    void CopyLine(std::string& text);
    void DeleteLine(std::string& text);
    // A run of digits (with sign, point and exponent) replaced by a hostile number.
    void SwapNumber(std::string& text);

    std::mt19937_64 rng_;
};

#endif
