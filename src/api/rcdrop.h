/* rcdrop.h: the rcdrop library's C interface. It removes chosen kinds of
 * records from Excel 97-2003 workbooks (.xls), as the rcdrop program does,
 * from a workbook held in memory or from a file, and says what it did.
 *
 * The cleaning is the programs' own: the same input gives the same output
 * bytes and the same report as `rcdrop`. Handles are opaque; each thing the
 * library hands out has its free function; there is no global state, and
 * calls on different handles may run in many threads at once. A result and
 * an options handle may be read from several threads while none changes it.
 *
 * Every function that can fail returns an rcdrop_error; on failure it sets
 * no output parameter but to NULL. A workbook that cannot be cleaned is not
 * a failure of the call: the call succeeds with a result whose status says
 * what became of the workbook, as the batch's JSON lines say it.
 *
 * The header compiles as C99 and as C++. */
#ifndef RCDROP_H
#define RCDROP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(RCDROP_STATIC)
#if defined(RCDROP_BUILDING_LIBRARY)
#define RCDROP_API __declspec(dllexport)
#else
#define RCDROP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define RCDROP_API __attribute__((visibility("default")))
#else
#define RCDROP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version this header belongs to; rcdrop_version() tells the library's. */
#define RCDROP_VERSION_MAJOR 1
#define RCDROP_VERSION_MINOR 0
#define RCDROP_VERSION_PATCH 0
#define RCDROP_VERSION_NUMBER \
  (RCDROP_VERSION_MAJOR * 10000 + RCDROP_VERSION_MINOR * 100 + RCDROP_VERSION_PATCH)

/* "1.0.0", and the same as a number (10000 * major + 100 * minor + patch). */
RCDROP_API const char* rcdrop_version(void);
RCDROP_API unsigned rcdrop_version_number(void);

/* What a call itself came to. */
typedef enum rcdrop_error {
  RCDROP_OK = 0,
  RCDROP_E_ARGUMENT = 1, /* a null handle or pointer, a type past 255, ... */
  RCDROP_E_NO_MEMORY = 2,
  RCDROP_E_LIST_FILE = 3 /* the list file cannot be read ("ini file not found.") */
} rcdrop_error;

/* A short English text for each error ("out of memory"); never NULL. */
RCDROP_API const char* rcdrop_error_text(rcdrop_error error);

/* What became of the workbook, named as rcdrop-batch's JSON names it. */
typedef enum rcdrop_status {
  RCDROP_CLEANED = 0,
  RCDROP_COPY_FAILED = 1,       /* the copy stopped early ("read biff error.") */
  RCDROP_NOT_FOUND = 2,         /* "not found:" */
  RCDROP_OPEN_ERROR = 3,        /* "open error:": no compound document */
  RCDROP_OPEN_STREAM_ERROR = 4, /* "open stream error:": no usable Workbook stream */
  RCDROP_CREATE_ERROR = 5       /* the output could not be made */
} rcdrop_status;

/* "cleaned", "copy_failed", ...; NULL for a value that is none of these. */
RCDROP_API const char* rcdrop_status_name(rcdrop_status status);

/* What to delete. A new handle deletes nothing (an empty list). */
typedef struct rcdrop_options rcdrop_options;

RCDROP_API rcdrop_error rcdrop_options_new(rcdrop_options** options);
RCDROP_API void rcdrop_options_free(rcdrop_options* options); /* NULL is fine */

/* The record types to delete as a list file's text (rcdrop.ini's format:
 * one two-digit hexadecimal low byte a line); replaces any list before. */
RCDROP_API rcdrop_error rcdrop_options_set_list_text(rcdrop_options* options, const char* text,
                                                     size_t length);
/* The same, read from a list file. */
RCDROP_API rcdrop_error rcdrop_options_set_list_file(rcdrop_options* options, const char* path);
/* Adds one record type (the low byte of its number, 0 to 255) to the list. */
RCDROP_API rcdrop_error rcdrop_options_add_type(rcdrop_options* options, unsigned type);
/* Nonzero: delete every type but those a workbook needs (rcdrop's /d); the
 * list is then not used. */
RCDROP_API rcdrop_error rcdrop_options_set_delete_all(rcdrop_options* options, int delete_all);
/* Leaves the top-level element name_utf8 (a stream or a storage beside the
 * Workbook stream) out of the copy, as rcdrop-batch --leave-out does; may be
 * called any number of times. The name is UTF-8, as the document names
 * it, taken as it is: a backslash is a backslash (C's own escape writes the
 * control character of "\005SummaryInformation"). It is compared by any case, a name given twice is
 * one, and one that the workbook does not hold leaves nothing out. The Workbook stream is never
 * left out, and embedded objects' storages (MBD...) stay behind in any case. An empty name or one
 * that is not UTF-8 is refused (RCDROP_E_ARGUMENT). */
RCDROP_API rcdrop_error rcdrop_options_add_leave_out(rcdrop_options* options,
                                                     const char* name_utf8);
/* Nonzero: leave out the document's properties (author, last author,
 * company, title, ...), the streams "\005SummaryInformation" and
 * "\005DocumentSummaryInformation", as rcdrop-batch --drop-properties. With
 * either option, the report ends with a "left out:" table and the JSON line
 * has a "left_out" field, as rcdrop-batch prints them; without, neither. */
RCDROP_API rcdrop_error rcdrop_options_set_drop_properties(rcdrop_options* options,
                                                           int drop_properties);
/* Nonzero: a copy that stopped early on a damaged workbook (status
 * RCDROP_COPY_FAILED) still gives its valid partial document, as rcdrop
 * keeps its rcdrop_out.xls. By default it gives none, as rcdrop-batch. */
RCDROP_API rcdrop_error rcdrop_options_set_keep_partial(rcdrop_options* options, int keep_partial);

/* What one workbook came to. */
typedef struct rcdrop_result rcdrop_result;

/* Cleans the workbook of size bytes at data (read where it lies, never
 * written nor copied whole; NULL with size 0 is an empty input). name stands
 * for the input in the messages, the report and the JSON line's "input"
 * (NULL: "-"); that line's "output" is null, as no path holds the output.
 * On RCDROP_OK *result is a new result, whatever became of the workbook. */
RCDROP_API rcdrop_error rcdrop_clean_buffer(const rcdrop_options* options, const void* data,
                                            size_t size, const char* name, rcdrop_result** result);

/* The same, with the document written straight into the out_capacity bytes
 * at out, the caller's, when it fits there: rcdrop_result_output then gives
 * out itself (valid as long as the caller keeps it), and no byte of it is
 * copied. A document that outgrows it is moved to memory of the result's
 * own, which rcdrop_result_output gives instead; the bytes at out are then
 * left as they are, written or not. The input's size and some 64 KiB more
 * is room for nearly every document. */
RCDROP_API rcdrop_error rcdrop_clean_buffer_into(const rcdrop_options* options, const void* data,
                                                 size_t size, const char* name, void* out,
                                                 size_t out_capacity, rcdrop_result** result);

/* Cleans the workbook at input_path into output_path, replacing an output
 * only with a whole document of this call, its read and write bits the
 * input's, as rcdrop replaces its own; a workbook not cleaned leaves it as
 * it was (but for keep_partial's partial document). Paths are bytes on POSIX systems and
 * UTF-8 on Windows; the messages name the input as given. */
RCDROP_API rcdrop_error rcdrop_clean_file(const rcdrop_options* options, const char* input_path,
                                          const char* output_path, rcdrop_result** result);

RCDROP_API void rcdrop_result_free(rcdrop_result* result); /* NULL is fine */

/* The accessors below take a NULL result as one with nothing in it. */
RCDROP_API rcdrop_status rcdrop_result_status(const rcdrop_result* result);

/* The cleaned document of a buffer: NULL, with *size 0, when the workbook
 * was not cleaned (or, with keep_partial, not even in part) or the result
 * is a file's. Owned by the result, or the caller's own out of
 * rcdrop_clean_buffer_into. size may be NULL. */
RCDROP_API const unsigned char* rcdrop_result_output(const rcdrop_result* result, size_t* size);

/* The message lines rcdrop prints before its report's tables, each without
 * its line end, in UTF-8 (a name as given). NULL past the last. */
RCDROP_API size_t rcdrop_result_message_count(const rcdrop_result* result);
RCDROP_API const char* rcdrop_result_message(const rcdrop_result* result, size_t index);

/* The record types of a table, as 256 flags (one byte each, 1 or 0). */
typedef enum rcdrop_table {
  RCDROP_SEEN = 0,
  RCDROP_TARGET = 1, /* all zero with delete_all, as the JSON's null */
  RCDROP_DELETED = 2
} rcdrop_table;
RCDROP_API rcdrop_error rcdrop_result_types(const rcdrop_result* result, rcdrop_table table,
                                            unsigned char flags[256]);

/* The top-level elements that could not be handed over, in UTF-8 (a lone
 * surrogate as U+FFFD). NULL past the last. */
RCDROP_API size_t rcdrop_result_not_transferred_count(const rcdrop_result* result);
RCDROP_API const char* rcdrop_result_not_transferred(const rcdrop_result* result, size_t index);

/* The top-level elements left out on purpose (rcdrop_options_add_leave_out,
 * drop_properties), as the document names them, in its order, in UTF-8 (a
 * lone surrogate as U+FFFD). NULL past the last. */
RCDROP_API size_t rcdrop_result_left_out_count(const rcdrop_result* result);
RCDROP_API const char* rcdrop_result_left_out(const rcdrop_result* result, size_t index);

/* The input's size once it opened as a document, and the output's; 0 where
 * there was none. */
RCDROP_API uint64_t rcdrop_result_bytes_in(const rcdrop_result* result);
RCDROP_API uint64_t rcdrop_result_bytes_out(const rcdrop_result* result);

/* The report exactly as rcdrop prints it, and the line exactly as
 * rcdrop-batch --json writes it (with its line end); owned by the result. */
RCDROP_API const char* rcdrop_result_report(const rcdrop_result* result);
RCDROP_API const char* rcdrop_result_json(const rcdrop_result* result);

#ifdef __cplusplus
}
#endif

#endif /* RCDROP_H */
