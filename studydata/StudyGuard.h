#ifndef STUDYDATA_STUDYGUARD_H
#define STUDYDATA_STUDYGUARD_H

// StudyGuard: the busy state of one study. An operation that processes
// events while it works (a segmentation run, an edit, an undo, a load)
// holds the guard for its length; holds nest, and the study is busy while
// any is taken. Every input that could reach the study asks Admits once,
// where it is wired, before it goes on; a refused input is told the one
// busy message. The observer hears when the study becomes busy (true) and
// when it is idle again (false), after the state has changed, and may take
// the guard again from there.
//   StudyGuard guard;
//   {
//       StudyGuard::Scope busy(guard);   // the run
//       guard.Admits(tell);              // false; tell got BusyMessage()
//   }
//   guard.Admits(tell);                  // true
// No Qt; nothing here throws but std::bad_alloc.

#include <functional>
#include <string>

class StudyGuard
{
public:
    using Tell = std::function<void(const std::string& message)>;
    using Observer = std::function<void(bool busy)>;

    // Told to every input refused while the study is busy.
    static const std::string& BusyMessage();

    bool IsBusy() const { return holds > 0; }
    // True when the input may go on; while busy false, after passing the
    // busy message to refuse (when set).
    bool Admits(const Tell& refuse = Tell()) const;

    void Hold();
    // Lets go of one hold; without one it does nothing.
    void Release();

    void SetObserver(Observer observer) { this->observer = std::move(observer); }

    // Holds the guard for the lifetime of the scope.
    class Scope
    {
    public:
        explicit Scope(StudyGuard& guard) : guard(guard) { guard.Hold(); }
        ~Scope() { guard.Release(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        StudyGuard& guard;
    };

private:
    int holds = 0;
    Observer observer;
};

#endif
