#ifndef WORKFLOW_SURFACESELECTION_H
#define WORKFLOW_SURFACESELECTION_H

// SurfaceSelection: the "Surfaces to freeze" panel, one check box per
// surface ("1", "2", ... in rows of four). SetInput shows the boxes of the
// given surfaces ticked where their flag is 1; "All" and "None" tick or
// untick them; "Apply" takes the ticks into the flags and sends them through
// SigSurfacesToFreeze. A flag of another value than 0 and 1 stays as it is
// unless its box is ticked.

#include <vector>

#include <QFrame>

#include <boost/signals2/signal.hpp>

class QCheckBox;

class SurfaceSelection : public QFrame
{
    Q_OBJECT

public:
    SurfaceSelection(int maxSurfaces, QWidget* parent = nullptr);
    ~SurfaceSelection() override;
    SurfaceSelection(const SurfaceSelection&) = delete;
    SurfaceSelection& operator=(const SurfaceSelection&) = delete;

    // One flag per surface; more than the boxes: a message, the rest dropped.
    void SetInput(const std::vector<char>& flags);

    int InputCount() const { return inputCount; }
    const std::vector<char>& FreezeFlags() const { return freezeFlags; }
    const std::vector<QCheckBox*>& CheckBoxes() const { return checkBoxes; }

public slots:
    void apply();
    void selectAll();
    void selectNone();

private:
    int maxSurfaces;
    int inputCount = 0;
    std::vector<char> freezeFlags;
    std::vector<QCheckBox*> checkBoxes;

public:
    // The flags after "Apply".
    boost::signals2::signal<void(const std::vector<char>&)> SigSurfacesToFreeze;
};

#endif
