/*
 * Counts nested holds; the observer hears only the change from 0 to 1 and from 1 to 0, after holds
 * has changed.
 */
#include "studydata/StudyGuard.h"

const std::string& StudyGuard::BusyMessage()
{
    static const std::string message =
        "A segmentation is running in this study. Please wait until it has ended.";
    return message;
}

bool StudyGuard::Admits(const Tell& refuse) const
{
    if (!IsBusy())
        return true;
    if (refuse)
        refuse(BusyMessage());
    return false;
}

void StudyGuard::Hold()
{
    if (holds++ == 0 && observer)
        observer(true);
}

void StudyGuard::Release()
{
    // A Release without a hold leaves holds at zero and tells no one.
    if (holds == 0 || --holds != 0)
        return;
    if (observer)
        observer(false);
}
