#include "batch/paths.h"

#include <vector>

namespace rcdrop::batch {

namespace {

bool is_separator(char c, path_style style) {
  return c == '/' || (style == path_style::windows && c == '\\');
}

char separator_of(path_style style) { return style == path_style::windows ? '\\' : '/'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_without_case(const std::string& text, const char* lower_suffix, std::size_t length) {
  if (text.size() < length) return false;
  const std::size_t start = text.size() - length;
  for (std::size_t i = 0; i < length; ++i) {
    if (lower_ascii(text[start + i]) != lower_suffix[i]) return false;
  }
  return true;
}

// Where the last part of path starts.
std::size_t last_part_start(const std::string& path, path_style style) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1], style)) return i;
    if (style == path_style::windows && path[i - 1] == ':' && i == 2) return i;
  }
  return 0;
}

bool has_drive(const std::string& path, path_style style) {
  return style == path_style::windows && path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::vector<std::string> parts_of(const std::string& path, path_style style) {
  std::vector<std::string> parts;
  for (path_part& p : parts_of_path(path, style)) parts.push_back(std::move(p.name));
  return parts;
}

}  // namespace

std::vector<path_part> parts_of_path(const std::string& path, path_style style) {
  std::vector<path_part> parts;
  std::size_t start = has_drive(path, style) ? 2 : 0;
  for (std::size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i], style)) continue;
    std::string part = path.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back({std::move(part), i});
    start = i + 1;
  }
  return parts;
}

std::size_t name_start(const std::string& path, path_style style) {
  return last_part_start(path, style);
}

std::string join_path(const std::string& folder, const std::string& name, path_style style) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (is_separator(last, style) || (style == path_style::windows && last == ':'))
    return folder + name;
  return folder + separator_of(style) + name;
}

bool is_workbook_name(const std::string& name) {
  return ends_without_case(name, ".xls", 4) && !ends_without_case(name, ".clean.xls", 10);
}

std::string output_beside(const std::string& input) {
  const bool xls = ends_without_case(input, ".xls", 4);
  return input.substr(0, xls ? input.size() - 4 : input.size()) + ".clean.xls";
}

std::string output_under(const std::string& out_dir, const std::string& input, path_style style) {
  std::string out = out_dir;
  const std::vector<std::string> parts = parts_of(input, style);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") continue;
    out = join_path(out, i + 1 == parts.size() ? output_beside(parts[i]) : parts[i], style);
  }
  return out;
}

std::string output_key(const std::string& output, path_style style) {
  std::string key;
  if (has_drive(output, style)) key = output.substr(0, 2);
  const std::size_t after_drive = key.size();
  if (after_drive < output.size() && is_separator(output[after_drive], style)) key += '/';
  const std::vector<std::string> parts = parts_of(output, style);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '/';
    key += parts[i];
  }
  if (style == path_style::windows) {
    for (char& c : key) c = lower_ascii(c);
  }
  return key;
}

bool has_wildcard(const std::string& path, path_style style) {
  return path.find_first_of("*?", last_part_start(path, style)) != std::string::npos;
}

}  // namespace rcdrop::batch
