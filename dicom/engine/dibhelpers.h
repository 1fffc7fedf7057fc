// Shared shapes of the engine's DIB and DDB operations (members of TDCM,
// tdcm.h): the frame geometry; the DDB memory budget is bitmap/ddb.h's.
#ifndef DICOM_ENGINE_DIBHELPERS_H
#define DICOM_ENGINE_DIBHELPERS_H

#include <cstddef>

#include "bitmap/ddb.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

// The geometry of the frames of an open image, as the handle record holds it.
struct DicomFrameShape {
    Int32 iRows = 0;
    Int32 iColumns = 0;
    Int32 iSamplesPerPixel = 0;
    Int32 lBitsAllocated = 0;
};


#endif  // DICOM_ENGINE_DIBHELPERS_H
