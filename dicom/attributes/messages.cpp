// The message catalogue: keys, texts and error lines.
#include "dicom/attributes/messages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qxbase.h"

// Turns message keys into texts and builds labelled error lines from them. The table is written in
// a loose reading order, so the first lookup builds an index of pointers sorted by key, and later
// lookups search that index by halving. The line builder looks up both the label and the message
// through the same search, then hands back a fresh heap copy, while a plain message lookup returns
// a pointer without copying. A key the table lacks passes through as its own text, so callers may
// also give free text. The table's end entry has a null key, and the index is built by walking up
// to it.
const EMSGDC_Table_Entry EMSGDC_Table[] = {
    {"Abort", "Abort"},
    {"And", "and"},
    {"AlreadyHaveTransferSyntax", "Transfer syntax, byte order or value representation already specified"},
    {"ArgumentMissing", "Argument missing"},
    {"ArgumentNotFloat", "Argument is not a floating point value"},
    {"ArgumentNotInteger", "Argument is not an integer value"},
    {"BadAttributeValue", "Bad attribute value"},
    {"BadAttributeValueMultiplicity", "Bad attribute Value Multiplicity"},
    {"BadByteOrder", "Invalid byte order - must be 'big' or 'little'"},
    {"BadFileMetaInformationVersion", "Bad File Meta Information Version Attribute - wrong VR, length or not 0x00,0x01"},
    {"BadGroupLength", "Bad group length"},
    {"BadImplicitBig", "Implicit value representation big-endian transfer syntax is invalid"},
    {"BadPatches", "Some patches are bad, so won't do any"},
    {"BadPrivateOwner", "Bad private owner value"},
    {"BadTagInSequence", "Expected an Item or SequenceDelimitationItem - skipping attribute"},
    {"BadVRAndByteOrder", "Incorrect combination of value representation and byte order"},
    {"BadValueLength", "Bad Value Length - not a multiple of value size"},
    {"BadValuePixelRepresentation", "Pixel Representation has bad value - not 0 (unsigned) or 1 (signed)"},
    {"BadValueRepresentation", "Invalid Value Representation"},
    {"Bytes", "bytes"},
    {"CharacterInvalidForThisVR", "Character invalid for this VR"},
    {"ColorCellAllocationFailedNone", "Can't allocate any color cells"},
    {"ColorCellAllocationFailedTooFew", "Can't allocate enough color cells"},
    {"ColorCellValueReplacementFailed", "Can't replace color cell value"},
    {"ColorMapCreationFailed", "Can't create color map"},
    {"CompositeInformationObject", "Composite Information Object"},
    {"CouldBe", "Could be"},
    {"DataSetContainsInvalidValuesForVR", "Dicom dataset contains invalid data values for Value Representations"},
    {"DatasetListFailed", "Dicom dataset list failed"},
    {"DatasetReadFailed", "Dicom dataset read failed"},
    {"DatasetWriteFailed", "Dicom dataset write failed"},
    {"Dictionary", "Dictionary"},
    {"DirectoryOffsetInvalid", "Directory record offset invalid - doesn't point to a directory record"},
    {"DisclaimerMessage", "THE OUTPUT OF THIS SOFTWARE IS FOR INVESTIGATIONAL USE ONLY - NOT TESTED OR APPROVED FOR CLINICAL APPLICATION"},
    {"DisplayOpenFailed", "Can't open display"},
    {"Duplicated", "Duplicated"},
    {"EncapsulatedDataSkipped", "Encapsulated data with unimplemented transfer syntax skipped"},
    {"Element", "Element"},
    {"EmptyAttribute", "Empty attribute (no value)"},
    {"EmptyComponent", "Empty component"},
    {"Error", "Error"},
    {"Exceeds", "exceeds"},
    {"Expected", "expected"},
    {"FileReadOpenFailed", "File open for read failed"},
    {"FileWriteOpenFailed", "File open for write failed"},
    {"ForAttribute", "for attribute"},
    {"Got", "got"},
    {"Group", "Group"},
    {"IllegalVLForOX", "Specification of value length for other byte/word element is illegal in encapsulated transfer syntax"},
    {"IllegalVRForPixelData", "Value Representation for Pixel Data is not Other Byte or Other Word"},
    {"InformationObject", "Information Object"},
    {"InsufficientInformationToCalculatePosition", "Insufficient information to calculate position"},
    {"InsufficientInformationToSetEncoding", "Insufficient information to establish image pixel data encoding"},
    {"InputFile", "inputfile"},
    {"Is", "is"},
    {"LeadingZeroes", "Leading zeroes"},
    {"LengthInvalidForThisVR", "Length invalid for this VR"},
    {"LUTDataBad", "Palette Color Lookup Table Data bad"},
    {"LUTDataMultiplyDefined", "Palette Color Lookup Table Data multiply defined"},
    {"LUTDataNotNumeric", "Palette Color Lookup Table Data has non-numeric value representation"},
    {"LUTDataWithoutDescriptor", "Palette Color Lookup Table Data without Descriptor"},
    {"LUTDataWrongLength", "Palette Color Lookup Table Data has wrong length"},
    {"LUTDescriptorBad", "Palette Color Lookup Table Descriptor is bad"},
    {"LUTDescriptorNotNumeric", "Palette Color Lookup Table Descriptor has non-numeric value representation"},
    {"LUTDescriptorWrongVM", "Palette Color Lookup Table Descriptor has wrong value multiplicity"},
    {"MismatchDictionaryVR", "Explicit value representation doesn't match data dictionary"},
    {"MissingAttribute", "Missing attribute"},
    {"MissingLUTs", "Missing Lookup Tables"},
    {"MissingMandatoryAttributes", "Missing mandatory attributes"},
    {"MissingMetaheader", "Missing meta-information header"},
    {"MissingPixelRepresentation", "Missing Pixel Representation, can't set VR for element"},
    {"MissingSOPClassUIDBuildingMetaHeader", "Missing SOPClassUID in data set - can't make MediaStorageSOPClassUID for metainformation header"},
    {"MissingSOPInstanceUIDBuildingMetaHeader", "Missing SOPInstanceUID in data set - can't make MediaStorageSOPInstanceUID for metainformation header"},
    {"Module", "Module"},
    {"ModuleDefinition", "Module definition"},
    {"NeedBothVRAndByteOrder", "Must specify both byte order and value representation"},
    {"NeedBothWindowLevelWidth", "Must specify both window level and width"},
    {"Needed", "needed"},
    {"NeedOption", "Need option"},
    {"NoDictionaryVR", "Unrecognized tag - assuming explicit value representation OK"},
    {"NotDICOMMessage", "Not a valid DICOM message"},
    {"NonMonochromeSignedPixelRepresentation", "Signed PixelRepresentation for other than monochrome Photometric Interpretation"},
    {"NoNeedForWindowLevelWidth", "No need to specify window level or width for this Photometric Interpretation"},
    {"NoReplaceOrDelete", "Replace or delete not permitted in this application"},
    {"NormalizedInformationObject", "Normalized Information Object"},
    {"NormalizedRequired", "Normalized Required"},
    {"NoSuchElementInDictionary", "No such element in dictionary"},
    {"NotBothSignedOrUnsigned", "Can't use both signed and unsigned"},
    {"NotFound", "Not found"},
    {"NothingToDisplay", "Nothing to display"},
    {"NoTransferSyntaxInMetaHeader", "Metaheader present but doesn't contain Transfer Syntax UID"},
    {"Null", ""},
    {"OnlyOnePixelSpacingValue", "Only one PixelSpacing value"},
    {"Optional", "Optional"},
    {"OptionRepeated", "Same option or variant present more than once - latest value used"},
    {"OptionRequired", "Option is required"},
    {"OptionsIncompatible", "Options incompatible"},
    {"OptionIncomplete", "Option incomplete"},
    {"OptionUnsupported", "Option unsupported"},
    {"Or", "or"},
    {"OutputFile", "outputfile"},
    {"PatchStringTooLong", "Patch string longer than specified patch length"},
    {"PatchesNotInOrder", "Patches are not in order"},
    {"PatchesOverlap", "Patches overlap"},
    {"PatchesSameOffset", "Patches at same offset"},
    {"PixelDataTargetNotAvailable", "Nowhere to put PixelData"},
    {"PixelDataReadFailed", "PixelData read failed"},
    {"PixelDataIncorrectVR", "PixelData has incorrect value representation"},
    {"PixelRepresentationIncorrect", "Pixel Representation incorrect"},
    {"PixelRepresentationUnnecessary", "Pixel Representation unnecessary"},
    {"PrematureEndOfItem", "Sequence Item with explicit length was prematurely delimited - assuming item finished"},
    {"PrematureEndOfMetaHeader", "Incomplete meta-information header"},
    {"PrematureEndOfSequence", "Sequence with explicit length was prematurely delimited - assuming sequence finished"},
    {"RangeInvalidForThisVR", "Range invalid for this VR"},
    {"ReadFailed", "Read failed"},
    {"RecognizedBitMap", "Recognized bitmap"},
    {"RecognizedDefinedTerm", "Recognized defined term"},
    {"RecognizedEnumeratedValue", "Recognized enumerated value"},
    {"Replacing", "Replacing"},
    {"Required", "Required"},
    {"RequiredBy", "Required by"},
    {"RetiredPersonNameForm", "Retired Person Name form"},
    {"SeekFailed", "Seek failed"},
    {"SeqAttrReadFailed", "Sequence attribute read failed"},
    {"SequenceReadFailed", "Sequence Item dataset read failed - giving up"},
    {"ShouldBe", "Should be"},
    {"Signed", "Signed"},
    {"TagReadFailed", "Tag read failed"},
    {"TagsDuplicated", "Tags out of order - same element occurs twice"},
    {"TagsOutOfOrder", "Tags out of order - trailing garbage, wrong transfer syntax, or not valid DICOM"},
    {"TooManyDelimitersInPersonName", "Too many delimiters (^) in PersonName"},
    {"TriedToVerifyBitMapForNonNumericAttribute", "Non-numeric attribute while verifying bitmap"},
    {"TriedToVerifyDefinedTermsForNonStringAttribute", "Non-string attribute while verifying string defined terms"},
    {"TriedToVerifyEnumeratedValueForNonNumericAttribute", "Non-numeric attribute while verifying numeric enumerated value"},
    {"TriedToVerifyEnumeratedValueForNonStringAttribute", "Non-string attribute while verifying string enumerated value"},
    {"TriedToVerifyEnumeratedValueForNonTagAttribute", "Non-tag attribute while verifying tag enumerated value"},
    {"Type1", "Type 1 Required"},
    {"Type1C", "Type 1C Conditional"},
    {"Type2", "Type 2 Required"},
    {"Type2C", "Type 2C Conditional"},
    {"Type3", "Type 3 Optional"},
    {"UID", "uniqueidentifier"},
    {"UndefinedVLForOX", "Undefined value length of other byte/word element is illegal in non-encapsulated transfer syntax"},
    {"UnexpectedNullInString", "Unexpected null in string"},
    {"UnexpectedVL", "Unexpected value length"},
    {"Unnecessary", "Unnecessary"},
    {"UnrecognizedBitMap", "Unrecognized bitmap"},
    {"UnrecognizedDefinedTerm", "Unrecognized defined term"},
    {"UnrecognizedEnumeratedValue", "Unrecognized enumerated value"},
    {"UnrecognizedElement", "Unrecognized element name"},
    {"UnrecognizedFormat", "Unrecognized format"},
    {"UnrecognizedTag", "Unrecognized tag - skipping"},
    {"UnrecognizedOrUnsupportedTag", "Unrecognized or unsupported tag - skipping"},
    {"UnrecognizedVR", "Unrecognized value representation"},
    {"Unsigned", "Unsigned"},
    {"Unsupported", "Unsupported"},
    {"Usage", "Usage"},
    {"Using", "using"},
    {"ValidElement", "Valid Element"},
    {"ValueDubiousForThisVR", "Value dubious for this VR"},
    {"ValueInvalidForThisVR", "Value invalid for this VR"},
    {"Verifying", "Verifying"},
    {"VLReadFailed", "Value length read failed"},
    {"VMNot0Or1", "Value Multiplicity not 0 or 1"},
    {"VRReadFailed", "Value representation read failed"},
    {"VRUnsupported", "Value representation unsupported by this implementation"},
    {"WantedElementAndDelimitedValues", "Expected element name and argument containing backslash delimited list of values"},
    {"Warning", "Warning"},
    {"WriteFailed", "Write failed"},
    {"WrongNumberOfArguments", "Wrong number of arguments"},
    {"XImageCreationFailed", "Can't create X image"},
    {"XImageDataAllocationFailed", "Can't allocate data for X image"},
    {nullptr, nullptr},
};

namespace {

// Orders entries by the bytes of their keys, so case counts and capitals come before small
// letters: "LUTDataBad" sorts before "LeadingZeroes", because 'U' is less than 'e'. A key that
// begins another sorts first, as "Type1" does before "Type1C". Sorting and searching must both use
// this same order, or the search would miss keys that are present. Both index pointers must be
// non-null, which is why the end entry is kept out of the index.
bool keyBefore(const EMSGDC_Table_Entry* a, const EMSGDC_Table_Entry* b) {
    return std::strcmp(a->index, b->index) < 0;
}

// The entries in the order of their keys (the first of equal keys first),
// made once.
const std::vector<const EMSGDC_Table_Entry*>& entriesByKey() {
    // A static local is initialised on the first call and only then, even when several threads
    // arrive together, so the sort is paid for once. Because it is built on demand, a lookup made
    // while another unit's static objects are being constructed also works: the table itself
    // consists of constants and needs no run-time set-up. The vector is const afterwards, so
    // lookups share it without locking.
    static const std::vector<const EMSGDC_Table_Entry*> sorted = [] {
        std::vector<const EMSGDC_Table_Entry*> v;
        // The null key of the last entry ends the walk; without that entry the loop would run past
        // the array. Only addresses are stored, which stay valid because the table lives as long
        // as the program.
        for (const EMSGDC_Table_Entry* e = EMSGDC_Table; e->index; ++e) v.push_back(e);
        // The table can't be searched as it stands: "And" precedes "AlreadyHaveTransferSyntax",
        // and "EncapsulatedDataSkipped" precedes "Element". Sorting here lets new entries go
        // anywhere before the end entry. Stability keeps equal keys in table order, so the search,
        // which stops at the first of them, would find the earlier one.
        std::stable_sort(v.begin(), v.end(), keyBefore);
        return v;
    }();
    return sorted;
}

}  // namespace

// Searches the sorted index by halving, so the 172 entries take about eight key comparisons
// instead of a walk through the table. The result is either a table text, which lives as long as
// the program, or the very pointer passed in. In the second case it is valid only as long as the
// caller's own key, so a caller that keeps the result must keep the key too.
const char* findDescription(const char* index) {
    // A null key would reach strcmp, whose behaviour is then undefined. Callers that accept null,
    // such as message and messageLine, filter it out before they come here.
    QX_ASSERT(index);
    const std::vector<const EMSGDC_Table_Entry*>& sorted = entriesByKey();
    // The index holds pointers to entries, so the key searched for is wrapped in an entry of its
    // own to suit keyBefore. Its description can stay null because the comparison reads only
    // index.
    const EMSGDC_Table_Entry key{index, nullptr};
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), &key, keyBefore);
    // lower_bound gives the first entry not less than the key, which need not be equal to it.
    // "TagsOutOfOrder " with a trailing space lands on "TooManyDelimitersInPersonName", and the
    // strcmp rejects that. "tagsoutoforder" sorts after every key, since they all start with a
    // capital, and gives end, which must be tested before it is dereferenced.
    if (at != sorted.end() && std::strcmp((*at)->index, index) == 0) return (*at)->description;
    // Handing the key back means the result is never null and an unlisted message still says
    // something: "OverridingUNWithDictionaryVR" is shown as it is. An empty key also comes back as
    // the empty text.
    return index;
}

namespace {

// Joins the text of kind, a separator and the text of index. The kind is itself a key, so changing
// the text of "Error", "Warning" or "Abort" in the table changes the start of the lines. The
// result comes from new[], so the caller must release it with delete[], not with delete or free.
// If memory runs out, new throws; null is never returned.
char* messageLine(const char* kind, const char* index) {
    std::string line = findDescription(kind);
    line += " - ";
    // The separator is already in place, so a null or empty index gives "Error - " with its
    // trailing space. The key "Null" gives the same line because its text is empty. The null test
    // has to come first, as findDescription asserts on null.
    if (index && *index) line += findDescription(index);
    // The extra byte is for the terminating zero, which c_str supplies and the copy includes. For
    // "BadGroupLength" the line is "Error - Bad group length": 5 + 3 + 16 = 24 characters, so 25
    // bytes are allocated.
    char* text = new char[line.size() + 1];
    std::memcpy(text, line.c_str(), line.size() + 1);
    return text;
}

}  // namespace

// Passes the key "Error", not a finished label, so the label goes through the table as well. The
// instance holds no state, and two calls with the same index give two separate texts.
char* EMSGDC_Class::error(const char* index) const { return messageLine("Error", index); }

char* EMSGDC_Class::warning(const char* index) const { return messageLine("Warning", index); }

char* EMSGDC_Class::abort(const char* index) const { return messageLine("Abort", index); }

// Unlike the three line builders this allocates nothing, so its result must not be deleted. For an
// unlisted key the result is the argument itself, and it ends with the caller's buffer.
const char* EMSGDC_Class::message(const char* index) const {
    // Null must stop here, before the assertion in findDescription. The literal returned has
    // static lifetime, so an empty key doesn't tie the result to the caller's storage.
    if (!index || !*index) return "";
    return findDescription(index);
}
