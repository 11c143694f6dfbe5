#ifndef LAYERSEG_LRETINAROWS_H
#define LAYERSEG_LRETINAROWS_H

// LRetinaRows: the rows of an OCT volume that the retina can occupy, found
// from its samples alone, before any search. Per B-scan the columns are
// averaged in short runs across x; a run's bright rows (well above the
// volume's median, towards its brightest samples) mark the tissue. The rows
// from the shallowest to the deepest bright row of any run, widened by a
// margin on both sides, are the answer. A tilted, curved, thick or detached
// retina only widens it; a volume without a clear retina, or one whose answer
// would be most of the column anyway, gets the whole column.
//
//   LRetinaRows rows = LRetinaRows::Find(volume, size, voxelSize, 0.2f);
//   graph->SetRowWindow(rows.first, rows.count);
//
// One pass over the samples and a histogram; nothing here throws.

#include "octlib/OCTTypes.h"

struct LRetinaRows
{
    int first = 0;
    int count = 0; // rows first to first + count - 1; the whole column when first 0, count Y

    // samples: x fastest, then y, then z; marginMM widens the bright rows on
    // both sides. A null or empty volume gives count 0.
    static LRetinaRows Find(const unsigned short* samples, OCTLib::I3DPoint size,
                            OCTLib::I3DPointf voxelSize, float marginMM);
};

#endif
