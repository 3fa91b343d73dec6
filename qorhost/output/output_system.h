// The host's output system: the objects behind OutputObject. A procedure's
// output object creates tables, titles, groups, text lines and graphs; tables
// take column definitions, dynamics, rows and labelled values; registrations
// publish them. Every call lands in the current step's document.
//
// Objects are found through their class's method buckets (the module's
// object_call_method walks them), so a method an object does not have gives
// "method not found". A key the host does not know, a key with a type it does
// not take, a call out of order (a table defined twice, a row before the
// columns end, a close of a closed object) gives a negative status and an
// internal-error line; the document is left as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/output.h"
#include "qorhost/output/document.h"

namespace qor {
class Session;
}

namespace qor::output {

struct HostObject;

class OutputSystem {
 public:
  explicit OutputSystem(Session& session);
  ~OutputSystem();
  OutputSystem(const OutputSystem&) = delete;
  OutputSystem& operator=(const OutputSystem&) = delete;

  // A step begins: a new document and its procedure output object.
  void begin_document();
  // Names the current document after the step's procedure.
  void name_document(const std::string& procedure);
  // A step ends: the document is complete; its listing goes to the listing
  // stream when one is set. Objects of an ended document refuse every call.
  void end_document();

  // The current step's procedure output object (what a calling procedure puts
  // in its CallerInfo); null between steps.
  OutputObject* procedure_object();
  // The document of the current step, or of the last step when none runs.
  const Document* current() const;
  // Every document captured so far, in step order.
  const std::vector<std::unique_ptr<Document>>& documents() const { return documents_; }

  // Where the listing of each ended document is written (none by default),
  // and the line width of the listing.
  void set_listing(FILE* stream) { listing_ = stream; }
  void set_line_width(int32_t width) { line_width_ = width; }
  // Rows of a table between repeated column headers (0: never repeated).
  void set_page_rows(int32_t rows) { page_rows_ = rows; }
  int32_t line_width() const { return line_width_; }
  // Whether graphics are on: the host option GRAPHICS turns them off with
  // OFF, NO or 0; on otherwise.
  bool graphics_on() const;

  // --- a host procedure's own output ---
  // Adds a complete table to the current step's document, published under
  // the titles and BY line in effect (the procedures of the host that print
  // tables of their own). False when no step is running.
  bool add_host_table(Node table);
  // A BY variable and its value in a BY group: a column of its own at the
  // start of a table.
  struct ByValue {
    Column column;
    Value value;
  };
  // A new BY group begins: its BY line goes into the document and stays in
  // effect for the tables that follow. With the group's BY values, every
  // table made in the group (the procedure's own and the engine's; plot
  // data and tables of labelled values aside) begins with their columns,
  // unless it has BY columns of its own.
  bool add_host_by_line(const std::string& line, std::vector<ByValue> by_values = {});
  // A line of the print file (the host's line output) goes into the
  // document as a text line. False when no step is running.
  bool add_host_text_line(const std::string& line);

  // --- the handlers' side (called by the class entries) ---
  int32_t dispatch(OutputObject* object, int32_t method, int64_t count, OutputAttribute* attrs);

 private:
  struct Classes;
  HostObject* find(const void* object) const;
  HostObject* make_object(int kind, Node* node);
  int32_t fail(int32_t status, const std::string& text);

  Session& session_;
  std::unique_ptr<Classes> classes_;
  std::vector<std::unique_ptr<Document>> documents_;
  Document* open_ = nullptr;
  std::vector<Node*> open_groups_;
  std::string by_line_;
  std::string by_title_;  // the title line the BY line was taken from
  // The BY values of the group in effect, shared with the tables made in it.
  std::shared_ptr<const std::vector<ByValue>> by_values_;
  std::map<const void*, std::unique_ptr<HostObject>> objects_;
  HostObject* procedure_ = nullptr;
  FILE* listing_ = nullptr;
  int32_t line_width_ = 100;
  int32_t page_rows_ = 0;

  friend struct Handlers;
};

}  // namespace qor::output
