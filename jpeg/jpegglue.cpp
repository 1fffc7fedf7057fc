// libjpeg's memory source and destination, error managers and stream stepping.
#include "jpeg/jpegglue.h"

#include <cstring>

#include <jerror.h>

#include "platform/win32.h"

// Every method here may leave by the error manager's jump (ERREXIT): none
// holds an object with a destructor across a library call or an ERREXIT.

namespace qxjpeg {

namespace {

const size_t pieceSize = 4096;
// Room beside the bytes of a refill for the marker bytes that the next-SOI
// step puts back.
const size_t markerRoom = 8;

const int soiByte = 0xD8;
const int eoiByte = 0xD9;

const char* const messageModule = "WUTHEB52.DLL";

// ---- error manager ----------------------------------------------------------------------

my_error_mgr* errorManager(j_common_ptr cinfo) { return reinterpret_cast<my_error_mgr*>(cinfo->err); }

void output_message(j_common_ptr cinfo) {
    my_error_mgr* err = errorManager(cinfo);
    if (err->showerror != 1) return;
    HMODULE module = GetModuleHandleA(messageModule);
    if (!module) {
        MessageBoxA(0, "Could not get module handle", "Error", MB_OK);
        return;
    }
    char text[200];
    if (LoadStringA(module, UINT(err->pub.msg_code), text, int(sizeof text)) <= 0) {
        MessageBoxA(0, "Could not find Error String", "Error", MB_OK);
        return;
    }
    MessageBoxA(0, text, "Error", MB_OK);
}

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(errorManager(cinfo)->jump, 1);
}

void emit_message(j_common_ptr cinfo, int msg_level) {
    jpeg_error_mgr* err = cinfo->err;
    if (msg_level >= 0) return;  // trace messages are dropped
    if (err->num_warnings == 0 || err->trace_level >= 3) (*err->output_message)(cinfo);
    err->num_warnings++;
}

// Messages are never formatted; this keeps a stray call harmless.
void format_message(j_common_ptr, char* buffer) { buffer[0] = '\0'; }

void reset_error_mgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// ---- source -------------------------------------------------------------------------------

struct my_source_mgr {
    jpeg_source_mgr pub;
    std::istream* infile;  // used when not null
    TMemAccess* membuf;    // used otherwise
    JOCTET* buffer;        // markerRoom + pieceSize bytes
    boolean start_of_file;
    boolean started;  // a header read has begun on this source
    long ended;       // times the data ran out and an end-of-image was made up
    boolean (*next_soi_marker)(j_decompress_ptr cinfo);
};

my_source_mgr* sourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<my_source_mgr*>(cinfo->src); }

boolean next_soi_marker(j_decompress_ptr cinfo);

// Called at the start of every header read. Between images, bytes before the
// next start-of-image (the padding of a fragment, say) are passed over, as
// the library does before any other marker; the first image must begin at
// once.
void init_source(j_decompress_ptr cinfo) {
    my_source_mgr* src = sourceOf(cinfo);
    src->start_of_file = TRUE;
    const JOCTET* next = src->pub.next_input_byte;
    if (src->started && !(src->pub.bytes_in_buffer >= 2 && next[0] == 0xFF && next[1] == soiByte)) {
        next_soi_marker(cinfo);
        src->start_of_file = TRUE;
    }
    src->started = TRUE;
}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    my_source_mgr* src = sourceOf(cinfo);
    size_t got = 0;
    if (src->infile) {
        src->infile->read(reinterpret_cast<char*>(src->buffer), std::streamsize(pieceSize));
        got = size_t(src->infile->gcount());
    } else {
        Int32 n = src->membuf->read(src->buffer, Int32(pieceSize));
        got = n > 0 ? size_t(n) : 0;
    }
    if (got == 0) {
        if (src->start_of_file) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
            return FALSE;
        }
        // Finish the image in hand with what was read.
        src->ended++;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(eoiByte);
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->start_of_file = FALSE;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    jpeg_source_mgr* src = cinfo->src;
    if (num_bytes <= 0) return;
    while (num_bytes > long(src->bytes_in_buffer)) {
        num_bytes -= long(src->bytes_in_buffer);
        (void)(*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += size_t(num_bytes);
    src->bytes_in_buffer -= size_t(num_bytes);
}

void term_source(j_decompress_ptr) {}

// One byte from the source; false when it cannot be refilled.
bool takeByte(j_decompress_ptr cinfo, int* c) {
    jpeg_source_mgr* src = cinfo->src;
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
    *c = int(*src->next_input_byte++);
    src->bytes_in_buffer--;
    return true;
}

boolean next_soi_marker(j_decompress_ptr cinfo) {
    // Between images, running out of data is an end-of-image, not empty input.
    sourceOf(cinfo)->start_of_file = FALSE;
    long passed = 0;
    int marker = 0;
    int c = 0;
    if (!takeByte(cinfo, &c)) return FALSE;
    for (;;) {
        if (c == soiByte && cinfo->unread_marker == 0xFF) {  // behind an FF of an earlier step
            passed += 1;
            marker = c;
            break;
        }
        if (c == 0xFF) {
            if (!takeByte(cinfo, &c)) return FALSE;
            if (c == soiByte || c == eoiByte) {
                passed += 2;
                marker = c;
                break;
            }
            if (c == 0xFF) continue;  // fill byte: the second FF may begin the marker
        } else {
            passed += 1;
        }
        if (!takeByte(cinfo, &c)) return FALSE;
    }
    if (passed != 0) WARNMS2(cinfo, JWRN_EXTRANEOUS_DATA, int(passed), marker);

    // The library restarts its marker reader at every header read, which
    // would forget a pending marker code: the marker goes back in front of
    // the source instead. An end-of-image follows a start-of-image, so that
    // the next header read finds a stream without an image.
    static const JOCTET soi[] = {0xFF, soiByte};
    static const JOCTET soiEoi[] = {0xFF, soiByte, 0xFF, eoiByte};
    const JOCTET* back = marker == soiByte ? soi : soiEoi;
    size_t backLength = marker == soiByte ? sizeof soi : sizeof soiEoi;
    my_source_mgr* src = sourceOf(cinfo);
    size_t taken = size_t(src->pub.next_input_byte - src->buffer);
    JOCTET* at = src->buffer;
    if (taken >= backLength) {
        at += taken - backLength;
    } else {
        // At most a few bytes of this buffer were taken: the rest moves up.
        QX_ASSERT(backLength + src->pub.bytes_in_buffer <= markerRoom + pieceSize);
        std::memmove(src->buffer + backLength, src->pub.next_input_byte, src->pub.bytes_in_buffer);
    }
    std::memcpy(at, back, backLength);
    src->pub.next_input_byte = at;
    src->pub.bytes_in_buffer += backLength;
    return TRUE;
}

// ---- destination ----------------------------------------------------------------------------

struct my_destination_mgr {
    jpeg_destination_mgr pub;
    std::ostream* outfile;  // used when not null
    TMemAccess* membuf;     // used otherwise
    JOCTET* buffer;         // pieceSize bytes from the image pool
};

my_destination_mgr* destinationOf(j_compress_ptr cinfo) {
    return reinterpret_cast<my_destination_mgr*>(cinfo->dest);
}

void writeOut(j_compress_ptr cinfo, size_t n) {
    my_destination_mgr* dest = destinationOf(cinfo);
    if (n == 0) return;
    bool ok;
    if (dest->outfile) {
        dest->outfile->write(reinterpret_cast<const char*>(dest->buffer), std::streamsize(n));
        ok = bool(*dest->outfile);
    } else {
        ok = dest->membuf->write(dest->buffer, Int32(n)) == Int32(n);
    }
    if (!ok) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void init_destination(j_compress_ptr cinfo) {
    my_destination_mgr* dest = destinationOf(cinfo);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, pieceSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = pieceSize;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    my_destination_mgr* dest = destinationOf(cinfo);
    writeOut(cinfo, pieceSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = pieceSize;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    my_destination_mgr* dest = destinationOf(cinfo);
    writeOut(cinfo, pieceSize - dest->pub.free_in_buffer);
    if (dest->outfile) {
        dest->outfile->flush();
        if (!*dest->outfile) ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

}  // namespace

// ---- set-up -------------------------------------------------------------------------------------

jpeg_error_mgr* jpeg_std_error(my_error_mgr* err) {
    std::memset(&err->pub, 0, sizeof err->pub);
    err->pub.error_exit = error_exit;
    err->pub.emit_message = emit_message;
    err->pub.output_message = output_message;
    err->pub.format_message = format_message;
    err->pub.reset_error_mgr = reset_error_mgr;
    err->pub.num_warnings = 0;
    err->pub.msg_code = 0;
    err->showerror = 0;
    return &err->pub;
}

void jpeg_stdio_src(j_decompress_ptr cinfo, std::istream* infile, TMemAccess* membuf) {
    QX_ASSERT(infile || membuf);
    if (!cinfo->src || cinfo->src->init_source != init_source) {
        auto* common = reinterpret_cast<j_common_ptr>(cinfo);
        auto* src = static_cast<my_source_mgr*>(
            (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(my_source_mgr)));
        src->buffer =
            static_cast<JOCTET*>((*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, markerRoom + pieceSize));
        cinfo->src = &src->pub;
    }
    my_source_mgr* src = sourceOf(cinfo);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->next_soi_marker = next_soi_marker;
    src->infile = infile;
    src->membuf = infile ? nullptr : membuf;
    src->start_of_file = TRUE;
    src->started = FALSE;
    src->ended = 0;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

void jpeg_stdio_dest(j_compress_ptr cinfo, std::ostream* outfile, TMemAccess* membuf) {
    QX_ASSERT(outfile || membuf);
    if (!cinfo->dest || cinfo->dest->init_destination != init_destination) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(my_destination_mgr)));
    }
    my_destination_mgr* dest = destinationOf(cinfo);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->outfile = outfile;
    dest->membuf = outfile ? nullptr : membuf;
    dest->buffer = nullptr;
}

boolean jpeg_goto_header(j_decompress_ptr cinfo) {
    if (!cinfo->src || cinfo->src->init_source != init_source) return FALSE;
    my_source_mgr* src = sourceOf(cinfo);
    return src->next_soi_marker ? (*src->next_soi_marker)(cinfo) : FALSE;
}

long jpeg_source_ended(j_decompress_ptr cinfo) {
    if (!cinfo->src || cinfo->src->init_source != init_source) return 0;
    return sourceOf(cinfo)->ended;
}

void setBGRInput(j_compress_ptr cinfo, int samples) {
    cinfo->input_components = samples;
    cinfo->in_color_space = samples == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
}

int setBGROutput(j_decompress_ptr cinfo) {
    switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE:
            return 8;
        case JCS_RGB:
            cinfo->out_color_space = JCS_EXT_BGR;
            return 24;
        case JCS_EXT_BGR:
            return 24;
        default:
            return 0;
    }
}

}  // namespace qxjpeg
