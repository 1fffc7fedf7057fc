// Generated UIDs: the root, a kind digit, the caller's numbers, then a stamp.
#ifndef DICOM_ATTRIBUTES_UID_H
#define DICOM_ATTRIBUTES_UID_H

#include <sstream>

// "0.0.0.0", the kind (".1" SOP instance ... ".5" directory), "." and a number
// per setUnsigned call, then "." and the stamp. Without a stamp (or with an
// empty one) the clock in seconds, the process id and a count of the
// process's UIDs make it unique across calls and processes, within 64
// characters.
class GeneratedUID {
    std::ostringstream ost;
    char* string;       // the finished UID, owned
    const char* stamp;  // not owned, may be null

protected:
    void setSOPInstance() { ost << ".1"; }
    void setStudyInstance() { ost << ".2"; }
    void setSeriesInstance() { ost << ".3"; }
    void setFrameOfReference() { ost << ".4"; }
    void setDirInstance() { ost << ".5"; }
    void setUnsigned(unsigned int u) { ost << "." << u; }

public:
    GeneratedUID();
    GeneratedUID(const char* s);
    GeneratedUID(const GeneratedUID&) = delete;
    GeneratedUID& operator=(const GeneratedUID&) = delete;
    virtual ~GeneratedUID();

    // Finishes the UID and returns it; it belongs to the object. Taken once.
    operator char*();
};

#endif  // DICOM_ATTRIBUTES_UID_H
