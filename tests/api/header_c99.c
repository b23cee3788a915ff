/* rcdrop.h compiled as strict C99, with every declaration used once so that
 * a name C does not know fails here. */
#include "rcdrop.h"

/* The void matters in C: empty parentheses would leave the parameters unspecified. */
int header_c99_uses(void);

int header_c99_uses(void) {
  rcdrop_options* options = NULL;
  rcdrop_result* result = NULL;
  unsigned char flags[256];
  size_t size = 0;
  rcdrop_table table = RCDROP_SEEN;
  rcdrop_status status = RCDROP_CLEANED;
  /* The sum means nothing in itself; adding each return value makes the compiler check that it
     converts to int. */
  int sum = (int)rcdrop_version_number() + RCDROP_VERSION_NUMBER;
  sum += rcdrop_version() != NULL && rcdrop_error_text(RCDROP_OK) != NULL;
  sum += rcdrop_status_name(status) != NULL;
  if (rcdrop_options_new(&options) != RCDROP_OK) return -1;
  sum += (int)rcdrop_options_set_list_text(options, "E1\n", 3);
  sum += (int)rcdrop_options_set_list_file(options, "rcdrop.ini");
  sum += (int)rcdrop_options_add_type(options, 0xE1);
  sum += (int)rcdrop_options_set_delete_all(options, 0);
  sum += (int)rcdrop_options_set_keep_partial(options, 0);
  sum += (int)rcdrop_clean_file(options, "in.xls", "out.xls", &result);
  /* Freed before the pointer is handed to the next call, which overwrites it and would leave the
     earlier result without an owner. */
  rcdrop_result_free(result);
  /* A null input of size 0 is an empty document, not a wrong argument. flags serves as the output
     buffer here and is filled with type flags further down. */
  sum += (int)rcdrop_clean_buffer_into(options, NULL, 0, NULL, flags, sizeof flags, &result);
  rcdrop_result_free(result);
  sum += (int)rcdrop_clean_buffer(options, NULL, 0, NULL, &result);
  /* The readers from here on all look at the result of the last call. */
  sum += (int)rcdrop_result_status(result);
  sum += rcdrop_result_output(result, &size) != NULL;
  sum += (int)rcdrop_result_message_count(result) + (rcdrop_result_message(result, 0) != NULL);
  sum += (int)rcdrop_result_types(result, table, flags);
  sum += (int)rcdrop_result_not_transferred_count(result);
  sum += rcdrop_result_not_transferred(result, 0) != NULL;
  sum += (int)(rcdrop_result_bytes_in(result) + rcdrop_result_bytes_out(result));
  sum += rcdrop_result_report(result) != NULL && rcdrop_result_json(result) != NULL;
  rcdrop_result_free(result);
  rcdrop_options_free(options);
  return sum;
}
