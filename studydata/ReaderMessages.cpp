/*
 * Copies std::cout and std::cerr into one shared string by swapping each stream's buffer for a Tee
 * that keeps every character and forwards it to the buffer it replaced. Destroying the Tees puts
 * the old buffers back. Text() trims the kept bytes down to the last non-blank lines.
 */
#include "studydata/ReaderMessages.h"

#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>

namespace
{

// Past this cap bytes are still forwarded but no longer kept, so Text() shows lines from the first
// 64 KiB only.
constexpr size_t kMaxKeptBytes = size_t(64) << 10;
constexpr size_t kMaxLines = 8;

} // namespace

// Passes every character on to the stream's own buffer and keeps a copy.
class ReaderMessages::Tee : public std::streambuf
{
public:
    Tee(std::ostream& stream, std::string& kept)
        : stream(stream), kept(kept), target(stream.rdbuf())
    {
        stream.rdbuf(this);
    }
    ~Tee() override
    {
        stream.flush();
        // flush reaches sync, which syncs the old buffer before it is put back.
        stream.rdbuf(target);
    }
    Tee(const Tee&) = delete;
    Tee& operator=(const Tee&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        // EOF is not a character: nothing is kept or forwarded.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        keep(traits_type::to_char_type(c));
        if (target)
            return target->sputc(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i)
            keep(s[i]);
        return target ? target->sputn(s, n) : n;
    }
    int sync() override { return target ? target->pubsync() : 0; }

private:
    void keep(char c)
    {
        if (kept.size() < kMaxKeptBytes)
            kept.push_back(c);
    }

    std::ostream& stream;
    std::string& kept;
    std::streambuf* target;
};

ReaderMessages::ReaderMessages()
    : out(std::make_unique<Tee>(std::cout, kept)), err(std::make_unique<Tee>(std::cerr, kept))
{
}

ReaderMessages::~ReaderMessages()
{
    // Restored in the reverse order of the swaps.
    err.reset();
    out.reset();
}

std::string ReaderMessages::Text() const
{
    std::deque<std::string> lines;
    std::istringstream in(kept);
    std::string line;
    while (std::getline(in, line))
    {
        // Lines of only spaces, tabs or carriage returns are skipped; others are trimmed at both
        // ends, which drops the "\r" of CRLF output.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const size_t last = line.find_last_not_of(" \t\r");
        lines.push_back(line.substr(first, last - first + 1));
        if (lines.size() > kMaxLines)
            lines.pop_front();
    }
    std::string text;
    for (const std::string& l : lines)
    {
        if (!text.empty())
            text += '\n';
        text += l;
    }
    return text;
}
