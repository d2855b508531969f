// Test support: walks the array tool's pages in-process as a browser would. Each step posts a form
// through the dialog controller, fills the template that answers with the tags of the page the
// post made, renders it with the page script in nodejs, runs the user's clicks, and takes the form
// the page posts next. It reports which variables and object fields the page wrote that the page
// script never read.
#ifndef ZRV_ARRAYTOOL_HTML_TESTS_PAGE_WALK_H
#define ZRV_ARRAYTOOL_HTML_TESTS_PAGE_WALK_H

#include <string>
#include <utility>
#include <vector>

class OutputCallbackSink;

namespace HtmlTesting {

struct PostedForm {
  std::string action; // the template the form posts to
  std::vector<std::pair<std::string, std::string>> fields;
};

struct PageVisit {
  std::string file;                // the template that answered
  std::string row;                 // the page's dialog row (zakRow), empty when the script failed
  std::string written;             // what the page's tags wrote
  std::vector<std::string> unread; // written variables and fields never read, as "option[].name"
  std::string text;                // the text of the rendered page
  std::vector<PostedForm> posted;  // the forms the page posted, in order
  std::string failure;             // what went wrong in the script, if anything
};

class PageWalk {
public:
  // Posts the form, renders the answer and runs `actions` (script: choose(text), unchoose(text),
  // type(id, value), click(id), task(key, name)); when neither the page by itself nor the actions
  // posted a form, clicks Next.
  PageVisit visit(const PostedForm &form, const std::string &actions);

  // Renders the template file with the tags of the page given (a page made on scripted services),
  // as visit does with the page a post made.
  PageVisit show(const std::string &file, OutputCallbackSink *page, const std::string &actions);

  // The form of the controller choice after discovery, as the entry page posts it.
  static PostedForm start();
};

} // namespace HtmlTesting

#endif
