#ifndef STUDYDATA_READERMESSAGES_H
#define STUDYDATA_READERMESSAGES_H

// ReaderMessages: while one lives, whatever is written to std::cout and
// std::cerr still reaches them and is also kept, so that a failed open can
// tell the reader of the scan the file reader's own reason.
//   ReaderMessages messages;
//   if (volume.Open(path) != 0)
//       reason = messages.Text();     // "Error: Unsupported OCT"
// Meant for the GUI thread around one read; objects nest (the inner one
// keeps its lines too). At most 64 KiB are kept; Text() gives the last few
// lines.

#include <memory>
#include <string>

class ReaderMessages
{
public:
    ReaderMessages();
    ~ReaderMessages();
    ReaderMessages(const ReaderMessages&) = delete;
    ReaderMessages& operator=(const ReaderMessages&) = delete;

    // The kept lines without empty ones, at most the last 8, joined by line
    // ends; empty when nothing was written.
    std::string Text() const;

private:
    class Tee;
    // Both streams write into one text, so that their lines keep their order.
    std::string kept;
    std::unique_ptr<Tee> out;
    std::unique_ptr<Tee> err;
};

#endif
