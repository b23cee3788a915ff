#include "run/run.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/record_filter.h"
#include "run/messages.h"
#include "run/platform.h"
#include "run/report.h"
#include "run/target_list.h"
#include "storage/compound_file.h"
#include "storage/element_transfer.h"
#include "type_table.h"

namespace rcdrop::run {

namespace {

// Every platform object of a run; each is empty while not held.
struct run_objects {
  std::unique_ptr<storage::input_document> input_root;
  std::unique_ptr<rcdrop::input_stream> input_stream;
  std::unique_ptr<storage::output_document> output_root;
  std::unique_ptr<rcdrop::output_stream> output_stream;
  std::unique_ptr<storage::element_enumerator> enumerator;
};

// Releasing the output root writes the document; its status tells whether the
// file on disk holds what was copied.
status release_output_root(std::unique_ptr<storage::output_document>& root) {
  status s = s_ok;
  try {
    s = root->commit();
  } catch (...) {
    s = e_fail;
  }
  root.reset();
  return s;
}

// Excel keeps each embedded OLE object in a storage named "MBD...", in this
// case exactly; those stay behind.
bool is_embedded_object_name(const std::u16string& name) {
  return name.size() >= 3 && name[0] == u'M' && name[1] == u'B' && name[2] == u'D';
}

bool is_delete_all_switch(const char* argument) {
  // The length is tested first, so both characters exist when they are read; "/dx" is no switch.
  return std::strlen(argument) == 2 && argument[0] == '/' &&
         (argument[1] == 'd' || argument[1] == 'D');
}

// The storage phase. Returns false when the run ends without a report.
bool copy_workbook(const char* typed_input, files::file_env& env, const char* output_file,
                   run_objects& objects, filter::filter_state& filter,
                   const type_table& target_types, bool& clean_end,
                   std::vector<std::u16string>& not_transferred, std::FILE* out) {
  const std::string input_path = storage_path_of_input(typed_input);

  if (failed(storage::is_storage_file(input_path, env))) {
    print_message(out, run_message::not_found, typed_input);
    return false;
  }
  if (failed(storage::open_storage(input_path, objects.input_root, env))) {
    objects.input_root.reset();
    print_message(out, run_message::open_error, typed_input);
    return false;
  }
  if (failed(objects.input_root->open_stream(u"Workbook", objects.input_stream))) {
    objects.input_stream.reset();
    print_message(out, run_message::open_stream_error, typed_input);
    objects.input_root.reset();
    return false;
  }
  // The output takes the input's read and write bits, as a copy would.
  if (failed(storage::create_docfile(output_file, objects.output_root, env,
                                     objects.input_root->permissions()))) {
    objects.output_root.reset();
    print_message(out, run_message::create_output_error);
    objects.input_root.reset();
    objects.input_stream.reset();
    return false;
  }
  if (failed(objects.output_root->create_stream(u"Workbook", objects.output_stream))) {
    objects.output_stream.reset();
    print_message(out, run_message::create_stream_error);
    // Leaves an empty document behind; how that went changes nothing here.
    static_cast<void>(release_output_root(objects.output_root));
    objects.input_stream.reset();
    objects.input_root.reset();
    return false;
  }

  bool copied =
      filter::record_filter(filter, *objects.input_stream, *objects.output_stream, target_types)
          .clean_end;
  // A copy cut short by a damaged input or a failed read, or whose bytes did not
  // all reach the file, is no clean copy.
  if (copied &&
      (failed(objects.input_stream->read_status()) || failed(objects.output_stream->flush()))) {
    copied = false;
  }
  clean_end = copied;

  objects.input_stream.reset();
  objects.output_stream.reset();

  if (clean_end) {
    storage::transfer_elements(*objects.input_root, *objects.output_root, objects.enumerator,
                               is_embedded_object_name, not_transferred);
  }

  if (failed(release_output_root(objects.output_root))) clean_end = false;
  objects.input_root.reset();
  return true;
}

}  // namespace

int run_tool(int argc, const char* const* argv, files::file_env& env, std::FILE* out,
             const run_places& places) {
  type_table target_types;
  bool delete_all = false;
  bool clean_end = false;
  // Held for the whole run, its outcome with it; 20 KB, so not on the stack.
  auto filter = std::make_unique<filter::filter_state>();

  if (argc < 2) {
    print_message(out, run_message::usage);
    return 0;
  }
  const char* typed_input = argv[1];
  if (std::strlen(typed_input) > max_input_path_length) {
    print_message(out, run_message::invalid_path, typed_input);
    return 0;
  }
  if (argc >= 3 && is_delete_all_switch(argv[2])) delete_all = true;

  if (!delete_all && !load_target_list(target_types, env, places.list_file)) {
    print_message(out, run_message::list_file_not_found);
    return 0;
  }
  filter::prepare_targets(target_types, delete_all);

  run_objects objects;
  bool report = true;
  std::vector<std::u16string> not_transferred;
  try {
    report = copy_workbook(typed_input, env, places.output_file, objects, *filter, target_types,
                           clean_end, not_transferred, out);
  } catch (...) {
    // The phase is abandoned; what is still held is released below.
  }

  objects.output_stream.reset();
  objects.input_stream.reset();
  objects.enumerator.reset();
  if (objects.output_root && failed(release_output_root(objects.output_root))) clean_end = false;
  objects.input_root.reset();

  if (!report) return 0;
  // The copy's own lines come first, even from a copy the phase abandoned;
  // then the elements that could not be handed over.
  const filter::filter_outcome& copy = filter->outcome;
  print_copy_messages(out, copy);
  for (const std::u16string& name : not_transferred) print_transfer_error(out, name);
  print_report(out, clean_end, delete_all, copy.seen_types, target_types, copy.deleted_types);
  return 0;
}

}  // namespace rcdrop::run
