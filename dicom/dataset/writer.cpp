// The dataset writer: cleaning, the file meta information and writing.
#include "dicom/dataset/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelfilters.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/recordoffsets.h"

namespace {

// The stamp handed to UID generation, set from the list each time a list
// adds its DICOM attributes. Process-wide: two writes must not overlap.
const char* uidstamp = nullptr;

const Uint32 undefinedLength = 0xFFFFFFFF;


bool isSequence(const Attribute* a) { return std::strcmp(a->getVR(), "SQ") == 0; }

// Calls f on every item list of every sequence of list (one level).
template <class F>
void forEachItem(AttributeList& list, F f) {
    std::vector<Attribute*> sequences;
    for (AttributeListIterator i(list); !i; ++i)
        if (isSequence(i())) sequences.push_back(i());
    for (Attribute* s : sequences) {
        AttributeList** items = nullptr;
        const int n = s->getLists(&items);
        for (int k = 0; k < n; ++k) f(*items[k]);
        delete[] items;
    }
}

// Removes the attributes that match, at the top level only.
template <class P>
void removeWhere(AttributeList& list, P matches) {
    std::vector<Tag> doomed;
    for (AttributeListIterator i(list); !i; ++i)
        if (matches(i()->getTag())) doomed.push_back(i()->getTag());
    for (const Tag& t : doomed) list -= t;
}

template <class P>
void removeWhereDeep(AttributeList& list, P matches) {
    removeWhere(list, matches);
    forEachItem(list, [&](AttributeList& item) { removeWhereDeep(item, matches); });
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool isTextVR(const char* vr) {
    static const char* const texts[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                        "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    return std::any_of(std::begin(texts), std::end(texts), [&](const char* t) { return is(vr, t); });
}

// Text VRs of one value, whose backslashes are text.
bool isSingleValuedText(const char* vr) { return is(vr, "LT") || is(vr, "ST") || is(vr, "UT") || is(vr, "UR"); }

// Text VRs whose leading spaces are part of the value: the texts and the
// VRs held as their bytes.
bool keepsLeadingSpaces(const char* vr) {
    return is(vr, "LT") || is(vr, "ST") || is(vr, "UT") || is(vr, "UC") || is(vr, "UR");
}

// A text VR that has no string class here and is held as its bytes
// (longvalue.h).
bool isHeldAsBytes(const Attribute* a) { return !a->isString() && (is(a->getVR(), "UC") || is(a->getVR(), "UR")); }

// An attribute whose values are text: of a string class, or UC or UR.
bool holdsText(const Attribute* a) { return a->isString() || isHeldAsBytes(a); }

// True when an element of VR vr, written without its VR, is read back as it
// was by a reader that types it by dictvr, the dictionary's VR for its tag
// (null when the dictionary has none: the bytes are kept as they are). Bytes
// of no stated form come back as they are in a text.
bool readsBackWithoutVR(const char* dictvr, const char* vr) {
    if (!dictvr || !vr || is(dictvr, vr) || is(dictvr, "UN")) return true;
    if ((is(vr, "OB") || is(vr, "UN")) && isTextVR(dictvr)) return true;
    return (is(dictvr, "OX") && (is(vr, "OB") || is(vr, "OW"))) ||
           (is(dictvr, "XS") && (is(vr, "US") || is(vr, "SS"))) ||
           (is(dictvr, "XO") && (is(vr, "US") || is(vr, "SS") || is(vr, "OW"))) ||
           (is(dictvr, "XL") && (is(vr, "UL") || is(vr, "SL"))) ||
           (is(dictvr, "LT") && (is(vr, "UT") || is(vr, "UR"))) || (is(dictvr, "LO") && is(vr, "UC"));
}

// True when text, spaces aside, is one whole number (integer: no point or
// exponent) as IS and DS write them.
bool isNumberText(const std::string& text, bool integer) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const std::string number = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (number.find_first_not_of(integer ? "+-0123456789" : "+-0123456789.eE") != std::string::npos) return false;
    char* end = nullptr;
    if (integer)
        (void)std::strtol(number.c_str(), &end, 10);
    else
        (void)std::strtod(number.c_str(), &end);
    return end && *end == 0 && end != number.c_str();
}

// The values of a text attribute; false when one cannot be had. A value
// held as its bytes loses its padding spaces; UC values are split at each
// backslash, a UR value is one text.
bool textValues(const Attribute* a, std::vector<std::string>& values) {
    if (isHeldAsBytes(a)) {
        const unsigned char* bytes = nullptr;
        Uint32 length = 0;
        if (!a->getValue(bytes, length) || (length && !bytes)) return false;
        std::string text(reinterpret_cast<const char*>(bytes), length);
        text.erase(text.find_last_not_of(' ') + 1);
        if (text.empty()) return true;
        if (is(a->getVR(), "UR")) {
            values.push_back(text);
            return true;
        }
        for (std::size_t from = 0;;) {
            const std::size_t at = text.find('\\', from);
            values.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) return true;
            from = at + 1;
        }
    }
    for (unsigned int i = 0; i < a->getVM(); ++i) {
        char* v = nullptr;
        if (!a->getValue(i, v) || !v) {
            delete[] v;
            return false;
        }
        values.emplace_back(v);
        delete[] v;
    }
    return true;
}

// True when the bytes of the text attribute a, padded as its VR pads them,
// read back as the same values typed by dictvr, another text VR: as many
// values, the same leading spaces, a pad byte that both strip (or none), and
// numbers where dictvr holds numbers.
bool textReadsBackAs(const Attribute* a, const char* dictvr) {
    const char* vr = a->getVR();
    if (!dictvr || !isTextVR(dictvr) || !isTextVR(vr) || !holdsText(a)) return false;
    std::vector<std::string> values;
    if (!textValues(a, values)) return false;
    if (isSingleValuedText(dictvr) && values.size() > 1) return false;
    std::size_t length = values.empty() ? 0 : values.size() - 1;
    for (const std::string& v : values) {
        length += v.size();
        if (isSingleValuedText(vr) && !isSingleValuedText(dictvr) && v.find('\\') != std::string::npos) return false;
        if (keepsLeadingSpaces(vr) && !keepsLeadingSpaces(dictvr) && !v.empty() && v[0] == ' ') return false;
        if ((is(dictvr, "IS") || is(dictvr, "DS")) && !v.empty() && !isNumberText(v, is(dictvr, "IS")))
            return false;
    }
    // UIs are padded with a zero byte, every other text with a space.
    return (is(vr, "UI") == is(dictvr, "UI")) || length % 2 == 0;
}

// The elements that name the patient.
bool isPatientIdentity(const Tag& t) {
    return t == TagPatientName || t == TagPatientID || t == TagIssuerOfPatientID || t == TagOtherPatientID ||
           t == TagOtherPatientName;
}

// The shortest text of at most 16 characters that reads back as d (as the
// float it was when single), or "" when there is none.
std::string exactDecimal(double d, bool single) {
    if (!std::isfinite(d)) return std::string();
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        const int n = std::snprintf(text, sizeof text, "%.*G", digits, d);
        if (n <= 0 || n > 16) continue;
        const double back = std::strtod(text, nullptr);
        if (single ? float(back) == float(d) : back == d) return text;
    }
    return std::string();
}

// The binary numbers of a as an attribute of dictvr (IS for integers, DS for
// any number) whose text reads back as each value exactly; null where a
// value has no such text or the VRs are others.
Attribute* exactNumberText(const Attribute* a, const char* dictvr) {
    if (!dictvr || !(is(dictvr, "IS") || is(dictvr, "DS"))) return nullptr;
    const char* vr = a->getVR();
    const bool integral = a->isNumericBinary() && (is(vr, "US") || is(vr, "SS") || is(vr, "UL") || is(vr, "SL"));
    const auto* single = dynamic_cast<const FloatBinaryAttribute<4>*>(a);
    const auto* twice = dynamic_cast<const FloatBinaryAttribute<8>*>(a);
    const bool floating = single || twice;
    if (!(integral || (floating && is(dictvr, "DS")))) return nullptr;
    std::unique_ptr<Attribute> text(is(dictvr, "IS") ? static_cast<Attribute*>(new IntegerStringAttribute(a->getTag()))
                                                     : new DecimalStringAttribute(a->getTag()));
    for (unsigned int i = 0; i < a->getVM(); ++i) {
        std::string value;
        if (integral) {
            long long n = 0;
            Uint32 u = 0;
            Int32 s = 0;
            if (is(vr, "UL") ? !a->getValue(i, u, 0) : !a->getValue(i, s)) return nullptr;
            n = is(vr, "UL") ? (long long)u : (long long)s;
            if (n > 2147483647LL) return nullptr;  // beyond what IS holds
            value = std::to_string(n);
        } else {
            double d = 0;
            if (single ? !single->getNumber(i, d) : !twice->getNumber(i, d)) return nullptr;
            value = exactDecimal(d, single != nullptr);
            if (value.empty()) return nullptr;
        }
        text->addValue(value.c_str());
    }
    return text.release();
}

// A single text value of the attribute as a new heap text, or null.
char* singleText(const AttributeList& list, Tag tag) { return AttributeValue(list[tag], 0); }

Uint16 singleUnsigned16(const AttributeList& list, Tag tag) { return AttributeValue(list[tag], 0); }

// The leading decimal number of the text, kept to its low 16 bits.
Uint16 leadingNumber(const char* text) {
    Uint32 n = 0;
    for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) n = (n * 10 + Uint32(*p - '0')) & 0xFFFF;
    return Uint16(n);
}

const char* sopClassForModality(const char* modality) {
    if (modality) {
        if (std::strcmp(modality, "CR") == 0) return "1.2.840.10008.5.1.4.1.1.1";
        if (std::strcmp(modality, "CT") == 0) return "1.2.840.10008.5.1.4.1.1.2";
        if (std::strcmp(modality, "MR") == 0) return "1.2.840.10008.5.1.4.1.1.4";
    }
    return "1.2.840.10008.5.1.4.1.1.7";
}

void addUID(AttributeList& list, Tag tag, GeneratedUID&& uid) {
    list += new UIStringAttribute(tag, static_cast<char*>(uid));
}

// Bytes that the attribute takes in the syntax, or -1 when its length is undefined.
std::int64_t encodedSize(Attribute* a, const TransferSyntax* ts) {
    const Uint32 vl = a->getVL();
    if (vl == undefinedLength) return -1;
    const std::int64_t header = ts->isExplicitVR() && hasLongLengthField(a->getVR()) ? 12 : 8;
    return header + std::int64_t(vl);
}

}  // namespace

// ---- generated UIDs ----

GeneratedSOPInstanceUID::GeneratedSOPInstanceUID(const char* stamp, Uint16 study, Uint16 series, Uint16 image)
    : GeneratedUID(stamp) {
    setSOPInstance();
    setUnsigned(study);
    setUnsigned(series);
    setUnsigned(image);
}

GeneratedStudyInstanceUID::GeneratedStudyInstanceUID(const char* stamp, Uint16 study) : GeneratedUID(stamp) {
    setStudyInstance();
    setUnsigned(study);
}

GeneratedSeriesInstanceUID::GeneratedSeriesInstanceUID(const char* stamp, Uint16 study, Uint16 series)
    : GeneratedUID(stamp) {
    setSeriesInstance();
    setUnsigned(study);
    setUnsigned(series);
}

GeneratedFrameOfReferenceUID::GeneratedFrameOfReferenceUID(const char* stamp, Uint16 study, Uint16 series)
    : GeneratedUID(stamp) {
    setFrameOfReference();
    setUnsigned(study);
    setUnsigned(series);
}

// ---- the list ----

ManagedAttributeList::ManagedAttributeList() : flags(none), uidstamp(nullptr), preparedstream(nullptr) {}

ManagedAttributeList::ManagedAttributeList(AttributeList& list)
    : flags(none), uidstamp(nullptr), preparedstream(nullptr) {
    *this += list;
}

ManagedAttributeList::~ManagedAttributeList() {}

bool ManagedAttributeList::read(DicomInputStream* stream, TextOutputStream* log, bool verbose, Uint32 length) {
    return ReadableAttributeList::read(stream, dictionary, log, verbose, length);
}

ManagedAttributeList::flag_types ManagedAttributeList::set(flag_types f) {
    flags = flag_types(unsigned(flags) | unsigned(f));
    return flags;
}

ManagedAttributeList::flag_types ManagedAttributeList::reset(flag_types f) {
    flags = flag_types(unsigned(flags) & ~unsigned(f));
    return flags;
}

bool ManagedAttributeList::clean(flag_types s, flag_types r) {
    set(s);
    reset(r);
    removeWhereDeep(*this, [](Tag t) { return t.isLengthElementOrLengthToEnd(); });
    const bool keepmedia = flags & metaheader;
    removeWhere(*this, [keepmedia](Tag t) {
        if (!t.isMetaheaderGroup()) return false;
        return !keepmedia || (t != TagMediaStorageSOPClassUID && t != TagMediaStorageSOPInstanceUID);
    });
    if (flags & removeinstanceuid)
        removeWhere(*this, [](Tag t) {
            return t == TagSOPInstanceUID || t == TagStudyInstanceUID || t == TagSeriesInstanceUID ||
                   t == TagFrameOfReferenceUID || t == TagMediaStorageSOPInstanceUID;
        });
    if (flags & removeprivate) removeWhereDeep(*this, [](Tag t) { return t.isPrivateGroup(); });
    leaveOutCommandElements(*this);
    return true;
}

void ManagedAttributeList::leaveOut(AttributeList& list, Tag tag, const char* key) {
    tag.write(errorstream, &dictionary);
    errorstream << " - " << String_Use(EMSGDC_Instance.warning(key)) << " - left out\n";
    list -= tag;
}

void ManagedAttributeList::leaveOutCommandElements(AttributeList& list) {
    // The command group belongs to messages, never to a file's data set.
    std::vector<Tag> commands;
    for (AttributeListIterator i(list); !i; ++i)
        if (i()->getTag().getGroup() == 0x0000) commands.push_back(i()->getTag());
    for (const Tag& t : commands) leaveOut(list, t, "UnrecognizedOrUnsupportedTag");
    forEachItem(list, [this](AttributeList& item) { leaveOutCommandElements(item); });
}

void ManagedAttributeList::leaveOutUnreadableWithoutVR(AttributeList& list) {
    std::vector<Tag> unreadable;
    std::vector<std::unique_ptr<Attribute>> asText;
    for (AttributeListIterator i(list); !i; ++i) {
        Attribute* a = i();
        const Tag t = a->getTag();
        if (t.isMetaheaderGroup()) continue;  // the meta information keeps its VRs
        // The reader types a private creator position as LO, and what a
        // creator names by the creator's block.
        const bool creator = t.isPrivateGroup() && t.isPrivateOwner();
        if (creator && !isSequence(a)) {
            char* owner = AttributeValue(a, 0);
            if (owner && owner[0]) dictionary.addOwner(t, owner);
            delete[] owner;
        }
        const char* dictvr = creator ? "LO" : dictionary.getValueRepresentation(t);
        if (readsBackWithoutVR(dictvr, a->getVR()) || textReadsBackAs(a, dictvr)) continue;
        // A patient's identity is never lost: its text stays where it may
        // read back split at a backslash or without a leading space.
        if (isPatientIdentity(t) && dictvr && isTextVR(dictvr) && isTextVR(a->getVR()) && holdsText(a)) continue;
        // A number that the dictionary holds as text goes out as its exact text.
        if (Attribute* text = exactNumberText(a, dictvr))
            asText.emplace_back(text);
        else
            unreadable.push_back(t);
    }
    for (std::unique_ptr<Attribute>& text : asText) {
        list -= text->getTag();
        list += text.release();
    }
    for (const Tag& t : unreadable) leaveOut(list, t, "MismatchDictionaryVR");
    forEachItem(list, [this](AttributeList& item) { leaveOutUnreadableWithoutVR(item); });
}

bool ManagedAttributeList::addDicomAttributes(AttributeList& list) {
    const bool patient = list[TagPatientName] || list[TagPatientID] || list[TagPatientSex] || list[TagPatientBirthDate];
    const bool study = list[TagStudyID] || list[TagStudyDate] || list[TagStudyTime];
    if (!patient || !study) return true;

    ::uidstamp = this->uidstamp;
    Uint16 studynumber = 0;
    if (char* id = singleText(list, TagStudyID)) {
        studynumber = leadingNumber(id);
        delete[] id;
    }
    const Uint16 seriesnumber = singleUnsigned16(list, TagSeriesNumber);
    const Uint16 imagenumber = singleUnsigned16(list, TagImageNumber);

    if (!list[TagSOPClassUID]) {
        char* modality = singleText(list, TagModality);
        list += new UIStringAttribute(TagSOPClassUID, sopClassForModality(modality));
        delete[] modality;
    }
    if (!list[TagSOPInstanceUID])
        addUID(list, TagSOPInstanceUID, GeneratedSOPInstanceUID(::uidstamp, studynumber, seriesnumber, imagenumber));
    if (!list[TagStudyInstanceUID] && list[TagStudyID])
        addUID(list, TagStudyInstanceUID, GeneratedStudyInstanceUID(::uidstamp, studynumber));
    if (!list[TagSeriesInstanceUID] && list[TagSeriesNumber])
        addUID(list, TagSeriesInstanceUID, GeneratedSeriesInstanceUID(::uidstamp, studynumber, seriesnumber));
    if (!list[TagFrameOfReferenceUID] && list[TagPositionReferenceIndicator])
        addUID(list, TagFrameOfReferenceUID, GeneratedFrameOfReferenceUID(::uidstamp, studynumber, seriesnumber));

    forEachItem(list, [this](AttributeList& item) { addDicomAttributes(item); });
    return true;
}

bool ManagedAttributeList::addDisclaimer() {
    const char* disclaimer = EMSGDC_Instance.message("DisclaimerMessage");
    Attribute* comments = (*this)[TagImageComments];
    if (!comments) {
        *this += new LongTextAttribute(TagImageComments, disclaimer);
        return true;
    }
    // Only a text value can take the disclaimer; other forms stay as they are.
    if (!comments->isString() || comments->getVM() != 1) return true;
    char* old = nullptr;
    if (!comments->getValue(0, old) || !old) return true;
    if (!std::strstr(old, disclaimer)) {
        std::string text = std::string(disclaimer) + "\n" + old;
        comments->setValue(0, text.c_str());
    }
    delete[] old;
    return true;
}

// The photometric interpretation without its padding; empty when absent.
static std::string photometricOf(const AttributeList& list) {
    char* value = AttributeValue(list[TagPhotometricInterpretation], 0);
    std::string text = value ? value : "";
    delete[] value;
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Samples coded in JPEG here are stored lossily, colour as luminance and
// chrominance of interleaved pixels, the chrominance halved across and down
// (hence YBR_FULL_422); the coder learns how the samples come.
static void describeCodedSamples(AttributeList& list, OtherUnspecifiedLargeAttributeBase& pixels) {
    if (pixels.getSamplesPerPixel() == 3) {
        pixels.setPlanarSamples(list[TagPlanarConfiguration] &&
                                Uint16(AttributeValue(list[TagPlanarConfiguration], 0)) == 1);
        list -= TagPhotometricInterpretation;
        list += new CodeStringAttribute(TagPhotometricInterpretation, "YBR_FULL_422");
        list -= TagPlanarConfiguration;
        list += new UnsignedShortAttribute(TagPlanarConfiguration, Uint16(0));
    }
    list -= TagLossyImageCompression;
    list += new CodeStringAttribute(TagLossyImageCompression, "01");
}

namespace {

// The ratio's room: eight characters, "0" until the write fills it in.
const char kRatioPlaceholder[] = "00000000";
constexpr unsigned kRatioWidth = 8;

// The values of the attribute at tag as texts, then `last`, as a new
// attribute of class A; lastOffset: where `last` begins in the value.
template <class A>
Attribute* valuesAnd(AttributeList& list, Tag tag, const char* last, std::uint32_t* lastOffset) {
    A* out = new A(tag);
    std::uint32_t offset = 0;
    if (Attribute* old = list[tag])
        for (unsigned int i = 0; i < old->getVM(); ++i) {
            char* v = nullptr;
            if (old->getValue(i, v) && v) {
                out->addValue(v);
                offset += std::uint32_t(std::strlen(v)) + 1;
            }
            delete[] v;
        }
    out->addValue(last);
    if (lastOffset) *lastOffset = offset;
    return out;
}

}  // namespace

void ManagedAttributeList::describeCompression(OtherUnspecifiedLargeAttributeBase& pixels) {
    // Without a place to go back to, the ratio cannot be filled in: the
    // method and ratio stay as they were.
    if (!preparedstream || preparedstream->tellp() == std::streampos(-1)) return;
    codedbytes = std::uint64_t(pixels.getRows()) * pixels.getColumns() * pixels.getFrames() *
                 (pixels.getSamplesPerPixel() == 3 ? 3 : 1);
    Attribute* method = valuesAnd<CodeStringAttribute>(*this, TagLossyImageCompressionMethod, "ISO_10918_1", nullptr);
    *this -= TagLossyImageCompressionMethod;
    *this += method;
    Attribute* ratio =
        valuesAnd<DecimalStringAttribute>(*this, TagLossyImageCompressionRatio, kRatioPlaceholder, &ratiooffset);
    *this -= TagLossyImageCompressionRatio;
    *this += ratio;
}

void ManagedAttributeList::fillInRatio(DicomOutputStream& stream, std::streamoff value, std::streamoff coded) {
    if (!stream.good() || coded <= 0) return;
    char text[kRatioWidth + 24];
    std::snprintf(text, sizeof text, "%-8.5g", double(codedbytes) / double(coded));
    if (std::strlen(text) != kRatioWidth) std::snprintf(text, sizeof text, "%-8.2e", double(codedbytes) / double(coded));
    const std::streampos end = stream.tellp();
    stream.seekp(value);
    stream.write(text, kRatioWidth);
    stream.seekp(end);
}

bool ManagedAttributeList::setPixelEncoding(AttributeList& list, TransferSyntax* transfersyntax) {
    std::vector<OtherUnspecifiedLargeAttributeBase*> pixels;
    for (AttributeListIterator i(list); !i; ++i)
        // Pixel data of another class (a caller's own attribute) is written as it is.
        if (i()->getTag() == TagPixelData && i()->isOtherData()) pixels.push_back(i()->castToOtherData());

    for (OtherUnspecifiedLargeAttributeBase* p : pixels) {
        // Compressed data are not decoded here: they can be written only as they are.
        if (const TransferSyntax* compressed = p->getCompressedSyntax()) {
            if (*compressed != *transfersyntax) {
                errorstream << String_Use(EMSGDC_Instance.error("Unsupported")) << " - pixel data compressed in "
                            << (compressed->getUID() ? compressed->getUID() : "an unnamed syntax")
                            << " cannot be decoded to write them in " << transfersyntax->getUID() << "\n";
                good_flag = false;
                return false;
            }
        }
        // Native three-sample pixels are coded as what their photometric
        // interpretation says they are: R,G,B (also when it is absent) or
        // full-range Y,Cb,Cr. Other layouts (two samples' worth of a
        // chrominance pair per pixel, partial range, or forms valid only
        // compressed) are refused rather than coded as the wrong colours.
        // B,G,R rows of DIBs are colour pixels whatever their label.
        if (transfersyntax->isEncapsulated() && !p->getCompressedSyntax() && p->getSamplesPerPixel() == 3 &&
            p->hasRGBSamples()) {
            const std::string photometric = photometricOf(list);
            p->setYCbCrSamples(photometric == "YBR_FULL");
            if (!photometric.empty() && photometric != "RGB" && photometric != "YBR_FULL") {
                errorstream << String_Use(EMSGDC_Instance.error("Unsupported"))
                            << " - native pixel data of photometric interpretation " << photometric.c_str()
                            << " cannot be coded in " << transfersyntax->getUID() << "\n";
                good_flag = false;
                return false;
            }
        }
        Attribute* aBA = list[TagBitsAllocated];
        Attribute* aBS = list[TagBitsStored];
        Attribute* aHB = list[TagHighBit];
        const struct {
            Attribute* const* attribute;
            const char* name;
        } counts[] = {{&aBA, " - BitsAllocated"}, {&aBS, " - BitsStored"}, {&aHB, " - HighBit"}};
        for (const auto& c : counts)
            if (!*c.attribute) errorstream << String_Use(EMSGDC_Instance.warning("MissingAttribute")) << c.name << "\n";

        const Uint32 ba = aBA ? Uint16(AttributeValue(aBA, 0)) : 0;
        const Uint32 bs = aBS ? Uint16(AttributeValue(aBS, 0)) : 0;
        const Uint32 hb = aHB ? Uint16(AttributeValue(aHB, 0)) : 0;
        Uint32 BA, BS, HB;
        if (!aBA && aBS && bs != 0) {
            BA = (((bs - 1) >> 3) + 1) << 3;
            BS = bs;
            HB = aHB ? hb : BS - 1;
        } else if (aBA && ba != 0) {
            BA = ba;
            BS = aBS ? bs : BA;
            HB = aHB ? hb : BS - 1;
        } else {
            errorstream << String_Use(EMSGDC_Instance.error("InsufficientInformationToSetEncoding")) << "\n";
            return false;
        }
        // A count that does not fit 16 bits cannot be an encoding; the write refuses it.
        if (Uint16(BA) != 0 && Uint16(BS) != 0) {
            p->setOutputEncoding(transfersyntax, 0, Uint16(BA), Uint16(BS), Uint16(HB), undefinedLength);
            // Counts that no samples can have: the line names them.
            if (!pixelBitsUsable(Uint16(BA), Uint16(BS), Uint16(HB))) {
                errorstream << String_Use(EMSGDC_Instance.error("Unsupported")) << " - BitsAllocated = " << BA
                            << ", BitsStored = " << BS << ", HighBit = " << HB << "\n";
                good_flag = false;
                return false;
            }
        }
        if (transfersyntax->isEncapsulated() && !p->getCompressedSyntax()) {
            describeCodedSamples(list, *p);
            if (&list == this) describeCompression(*p);
        }
    }

    bool ok = true;
    forEachItem(list, [&](AttributeList& item) {
        if (ok) ok = setPixelEncoding(item, transfersyntax);
    });
    return ok;
}

bool ManagedAttributeList::addMetaHeader(TransferSyntax* transfersyntax) {
    if (!(*this)[TagTransferSyntaxUID])
        *this += new UIStringAttribute(TagTransferSyntaxUID, transfersyntax->getUID());
    if (!(*this)[TagFileMetaInformationVersion]) {
        OtherByteSmallNonPixelAttribute* version = new OtherByteSmallNonPixelAttribute(TagFileMetaInformationVersion);
        static const unsigned char value[2] = {0x00, 0x01};
        version->setValue(value, 2);
        *this += version;
    }
    static const struct {
        Tag media;
        Tag source;
        const char* missing;
    } media[] = {{TagMediaStorageSOPClassUID, TagSOPClassUID, "MissingSOPClassUIDBuildingMetaHeader"},
                 {TagMediaStorageSOPInstanceUID, TagSOPInstanceUID, "MissingSOPInstanceUIDBuildingMetaHeader"}};
    for (const auto& m : media) {
        if ((*this)[m.media]) continue;
        char* uid = singleText(*this, m.source);
        if (!uid || !*uid) {
            delete[] uid;
            errorstream << String_Use(EMSGDC_Instance.error(m.missing)) << "\n";
            good_flag = false;
            return false;
        }
        *this += new UIStringAttribute(m.media, uid);
        delete[] uid;
    }
    if (!(*this)[TagImplementationClassUID]) *this += new UIStringAttribute(TagImplementationClassUID, "0.0.0.0");
    if (!(*this)[TagImplementationVersionName])
        *this += new ShortStringAttribute(TagImplementationVersionName, "NOTSPECIFIED");
    if (!(*this)[TagSourceApplicationEntityTitle])
        *this += new ApplicationEntityAttribute(TagSourceApplicationEntityTitle, "NOTSPECIFIED");
    return true;
}

bool ManagedAttributeList::prepare(DicomOutputStream& stream, flag_types s, flag_types r, const char* stamp) {
    QX_ASSERT(uidstamp == 0);
    QX_ASSERT(preparedstream == 0);
    set(s);
    reset(r);
    if (stamp) uidstamp = stamp;
    preparedstream = &stream;

    TransferSyntax* ts = stream.getTransferSyntaxToWriteDataSet();
    if (!ts || !ts->isValid() || !ts->getUID()) return false;
    if ((flags & adddicom) && !addDicomAttributes(*this)) return false;
    if ((flags & adddisclaimer) && !addDisclaimer()) return false;
    if (!setPixelEncoding(*this, ts)) return false;
    if (!setValueRepresentation()) return false;
    // Without VRs in the data, an element that the dictionary types otherwise
    // would not read back.
    if (ts->isImplicitVR()) leaveOutUnreadableWithoutVR(*this);
    if ((flags & metaheader) && !addMetaHeader(ts)) return false;
    return true;
}

bool ManagedAttributeList::finalize(DicomOutputStream& stream) {
    QX_ASSERT(preparedstream == &stream);
    // Lengths are computed afresh; any left from the caller's lists would be counted twice.
    removeWhere(*this, [](Tag t) { return t.isLengthElementOrLengthToEnd(); });
    if (flags & addlengthtoend) *this += new UnsignedLongAttribute(TagLengthToEnd, Uint32(0));

    const TransferSyntax* dataset = stream.getTransferSyntaxToWriteDataSet();
    // Without meta information the stream writes group 0002 in the data set's syntax.
    const TransferSyntax* meta = stream.haveMetaHeader() ? stream.getTransferSyntaxToWriteMetaHeader() : dataset;

    struct GroupLength {
        Uint16 group;
        Uint32 length;
    };
    std::vector<GroupLength> lengths;
    bool ingroup = false;
    Uint16 group = 0;
    std::int64_t sum = 0;  // -1: uncountable
    auto endGroup = [&]() {
        if (ingroup && sum > 0 && sum <= std::int64_t(0xFFFFFFFE) && (group == 0x0002 || (flags & addlengths)))
            lengths.push_back({group, Uint32(sum)});
    };
    for (AttributeListIterator i(*this); !i; ++i) {
        Attribute* a = i();
        const Uint16 g = a->getTag().getGroup();
        if (!ingroup || g != group) {
            endGroup();
            ingroup = true;
            group = g;
            sum = 0;
        }
        const std::int64_t size = encodedSize(a, g == 0x0002 ? meta : dataset);
        sum = sum < 0 || size < 0 ? -1 : sum + size;
    }
    endGroup();
    for (const GroupLength& l : lengths) *this += new UnsignedLongAttribute(Tag(l.group, 0x0000), l.length);

    if (flags & addlengthtoend) {
        // Data of undefined length cannot be counted: the length is then undefined too.
        std::int64_t total = 0;
        for (AttributeListIterator i(*this); !i; ++i) {
            Attribute* a = i();
            if (!(a->getTag() > TagLengthToEnd)) continue;
            const std::int64_t size = encodedSize(a, a->getTag().isMetaheaderGroup() ? meta : dataset);
            total = total < 0 || size < 0 ? -1 : total + size;
        }
        *this -= TagLengthToEnd;
        *this += new UnsignedLongAttribute(TagLengthToEnd,
                                           total < 0 || total >= std::int64_t(undefinedLength) ? undefinedLength
                                                                                               : Uint32(total));
    }
    return true;
}

DicomOutputStream& ManagedAttributeList::write(DicomOutputStream& stream) {
    QX_ASSERT(preparedstream == &stream);
    // A DICOMDIR's records point at their positions in the file written.
    relocateDirectoryRecords(*this, stream);
    // Where the ratio's last value is written, and how long the coded data are.
    std::streamoff ratioAt = -1, coded = -1;
    for (AttributeListIterator i(*this); !i && stream.good(); ++i) {
        Attribute* a = i();
        if (a->getTag().isMetaheaderGroup() && stream.haveMetaHeader())
            stream.writingMetaHeader();
        else
            stream.writingDataSet();
        const std::streamoff at = codedbytes ? std::streamoff(stream.tellp()) : -1;
        a->write(stream);
        if (!codedbytes) continue;
        // Short VR header either way: tag and length, or tag, VR and length.
        if (a->getTag() == TagLossyImageCompressionRatio) ratioAt = at + 8 + ratiooffset;
        if (a->getTag() == TagPixelData) coded = std::streamoff(stream.tellp()) - at - 12;
    }
    if (ratioAt >= 0) fillInRatio(stream, ratioAt, coded);
    // Buffered bytes reach their file only now; a failure here is a failed write.
    stream.flush();
    return stream;
}

DicomOutputStream& operator<<(DicomOutputStream& stream, ManagedAttributeList& list) { return list.write(stream); }

TextOutputStream& ManagedAttributeList::write(TextOutputStream& log, bool verbose) {
    for (AttributeListIterator i(*this); !i; ++i) {
        i()->write(log, &dictionary, verbose);
        log << "\n";
    }
    return log;
}

TextOutputStream& operator<<(TextOutputStream& log, ManagedAttributeList& list) { return list.write(log, false); }

static bool validateListVR(AttributeList& list, TextOutputStream& log, ElementDictionary* dict) {
    bool ok = true;
    forEachItem(list, [&](AttributeList& item) { ok = validateListVR(item, log, dict) && ok; });
    for (AttributeListIterator i(list); !i; ++i)
        if (i()->getVL() != 0) ok = i()->validateVR(log, dict) && ok;
    return ok;
}

bool ManagedAttributeList::validateVR(TextOutputStream& log, ElementDictionary* dict) {
    return validateListVR(*this, log, dict);
}

// ---- the whole write ----

// The heading and the list, handed to the log whole (one write on an
// unbuffered stream, not one a line); the log's format as a listing on it
// would leave it.
static void logList(TextOutputStream& log, const char* heading, ManagedAttributeList& list) {
    std::stringbuf text;
    TextOutputStream listing(&text);
    listing.copyfmt(log);
    listing << heading << "\n";
    list.write(listing, false);
    log.copyfmt(listing);
    log << text.str();
}

bool usualManagedAttributeListWrite(ManagedAttributeList& list, DicomOutputStream& stream,
                                    DicomOutputOptions& options, TextOutputStream& log, bool verbose) {
    typedef ManagedAttributeList M;
    M::flag_types flags = M::none;
    if (options.usemetaheader) flags = flags | M::metaheader;
    if (options.addlengths) flags = flags | M::addlengths;
    if (options.addlengthtoend) flags = flags | M::addlengthtoend;
    if (options.removeprivate) flags = flags | M::removeprivate;
    if (options.removeinstanceuid) flags = flags | M::removeinstanceuid;
    if (options.adddicom) flags = flags | M::adddicom;
    if (options.adddisclaimer) flags = flags | M::adddisclaimer;

    if (verbose) logList(log, "******** As read ... ********", list);
    bool ok = list.clean(flags, M::none);
    if (ok && options.deletelist) {
        list -= *options.deletelist;
        if (verbose) logList(log, "******** After delete ... ********", list);
    }
    if (ok && options.replacebeforelist) {
        list += *options.replacebeforelist;
        if (verbose) logList(log, "******** After replace before... ********", list);
    }
    ok = ok && list.prepare(stream, flags, M::none, options.stamp);
    if (ok && options.replaceafterlist) {
        list += *options.replaceafterlist;
        if (verbose) logList(log, "******** After replace after ... ********", list);
    }
    ok = ok && list.finalize(stream);
    ok = ok && list.write(stream).good() && list.good();
    if (!ok) {
        std::cerr << list.errors() << String_Use(EMSGDC_Instance.error("DatasetWriteFailed")) << "\n";
        std::cerr.flush();
        return false;
    }
    log << list.errors();
    log.flush();
    if (verbose) logList(log, "******** As written ... ********", list);
    return true;
}
