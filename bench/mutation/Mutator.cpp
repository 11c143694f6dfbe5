// The mutation steps of a text file, driven by one seeded generator.
#include "bench/mutation/Mutator.h"

#include <cctype>
#include <iterator>

namespace
{

// Replacement texts for SwapNumber; it picks an index uniformly over the whole array, so each
// entry is equally likely whatever its length.
const char* const kHostileNumbers[] = {
    "-1", "0", "1", "2", "-2147483648", "2147483647", "2147483648", "4294967296",
    "99999999999999999999", "1e308", "-1e308", "1e-320", "1e-30", "nan", "inf", "-inf",
    "0.0", "3.5", "-0", "0x10", " 7", "1e10", "65536", "16000", "100000000", "-0.0001",
    "12", "13", "24", "25", "4.0.0", "3.9.9", ""};
// SetByte draws from these bytes only; its index bound stops one short of the size so the array's
// terminating zero is never written.
const char kHostileBytes[] = "<>/\"'&;0-9.{}[],:\\ \n\x01\xff";

} // namespace

std::string Mutator::Mutate(std::string text)
{
    // One to four steps, each applied to the result of the step before on this function's own copy
    // of the text.
    const int steps = 1 + Pick(0, 3);
    for (int i = 0; i < steps; ++i)
    {
        // Pick(0, 9) is uniform: SwapNumber owns values 4 to 6 and three quarters of 9, so roughly
        // a third of all steps swap a number, while each other step has a one-in-ten chance.
        switch (Pick(0, 9))
        {
        case 0: FlipBit(text); break;
        case 1: SetByte(text); break;
        case 2: DeleteSpan(text); break;
        case 3: CopySpan(text); break;
        case 4: case 5: case 6: SwapNumber(text); break;
        case 7: CopyLine(text); break;
        case 8: DeleteLine(text); break;
        default:
            // One time in four, value 9 cuts the text to a random shorter length (a 10-byte text
            // keeps 0 to 9 bytes); an empty text, or the other three times, gets a number swap
            // instead.
            if (Pick(0, 3) == 0 && !text.empty())
                text.resize(size_t(Pick(0, int(text.size()) - 1)));
            else
                SwapNumber(text);
            break;
        }
    }
    return text;
}

// Both ends are inclusive. Every call advances rng_, so for one build the seed and the order of
// calls alone fix which mutants appear.
int Mutator::Pick(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng_);
}

size_t Mutator::At(const std::string& text)
{
    // Yields 0 for an empty text; every caller that indexes with it first checks the text is not
    // empty.
    return text.empty() ? 0 : size_t(Pick(0, int(text.size()) - 1));
}

void Mutator::FlipBit(std::string& text)
{
    if (!text.empty())
        text[At(text)] ^= char(1 << Pick(0, 7));
}

void Mutator::SetByte(std::string& text)
{
    if (!text.empty())
        text[At(text)] = kHostileBytes[Pick(0, int(sizeof kHostileBytes) - 2)];
}

void Mutator::DeleteSpan(std::string& text)
{
    if (!text.empty())
    {
        const size_t at = At(text);
        // erase clamps the count at the string's end, so a span that starts near the end removes
        // only the bytes left.
        text.erase(at, size_t(Pick(1, 16)));
    }
}

void Mutator::CopySpan(std::string& text)
{
    if (text.empty())
        return;
    const size_t from = At(text);
    // substr clamps the same way, so the copied span may be shorter than the drawn 1 to 64 bytes.
    const std::string span = text.substr(from, size_t(Pick(1, 64)));
    // The insert position is drawn separately, after the span is taken, so it can fall anywhere,
    // inside the copied bytes' own source included.
    text.insert(At(text), span);
}

// For "ab\nc" this gives (0, 3) and (3, 1): a last line without a line end runs to the end of the
// text, and an empty text gives no lines.
std::vector<std::pair<size_t, size_t>> Mutator::Lines(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.emplace_back(start, end - start);
        start = end;
    }
    return lines;
}

void Mutator::CopyLine(std::string& text)
{
    const auto lines = Lines(text);
    if (lines.empty())
        return;
    const auto from = lines[size_t(Pick(0, int(lines.size()) - 1))];
    const auto to = lines[size_t(Pick(0, int(lines.size()) - 1))];
    const std::string line = text.substr(from.first, from.second);
    // One time in six the chosen line is repeated 2 to 200 times; the whole block goes in front of
    // the start of the target line, which may be the source line itself.
    const int copies = Pick(0, 5) == 0 ? Pick(2, 200) : 1;
    std::string block;
    for (int i = 0; i < copies; ++i)
        block += line;
    text.insert(to.first, block);
}

void Mutator::DeleteLine(std::string& text)
{
    const auto lines = Lines(text);
    if (!lines.empty())
    {
        const auto line = lines[size_t(Pick(0, int(lines.size()) - 1))];
        text.erase(line.first, line.second);
    }
}

// For "w=-12.5e3;" the scan starts at the digit, steps back over the '-', and takes digits, points
// and 'e's: start 2, length 8. A sign after an 'e' stops the run, so "1e-5" yields "1e" and "-5"
// as two numbers.
void Mutator::SwapNumber(std::string& text)
{
    std::vector<std::pair<size_t, size_t>> numbers;
    for (size_t i = 0; i < text.size();)
    {
        if (std::isdigit(static_cast<unsigned char>(text[i])))
        {
            size_t start = i;
            if (start > 0 && text[start - 1] == '-')
                --start;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                                       text[i] == '.' || text[i] == 'e'))
                ++i;
            numbers.emplace_back(start, i - start);
        }
        else
        {
            ++i;
        }
    }
    if (numbers.empty())
        return;
    // One number is chosen uniformly among all found and replaced in place, which can lengthen or
    // shorten the text.
    const auto n = numbers[size_t(Pick(0, int(numbers.size()) - 1))];
    const char* hostile = kHostileNumbers[Pick(0, int(std::size(kHostileNumbers)) - 1)];
    text.replace(n.first, n.second, hostile);
}
