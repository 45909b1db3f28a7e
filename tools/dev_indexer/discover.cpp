/*
 * Builds the OpenRPC description of the indexer's calls from a table written by hand. Each row
 * holds a method's name, summary, parameters and result, with the schemas kept as JSON text; build
 * parses those texts and assembles the document, and discover_document keeps the finished value.
 * The table only describes: the calls themselves are bound by name in indexer_methods, so a method
 * added, renamed or removed there has to be changed here as well.
 */
#include "tools/dev_indexer/indexer_methods.hpp"

namespace kelo::dev_indexer {
namespace {

// One named parameter of a method. The pointers refer to string literals, so they need no owner.
struct Param {
  const char* name;
  // Has to be valid JSON, because build parses it and throws if it cannot.
  const char* schema;  // JSON
  bool required;
  const char* description;
};

// One row of the table. An empty params list stands for a call that takes no parameters and
// becomes an empty array in the document.
struct Method {
  const char* name;
  const char* summary;
  std::vector<Param> params;
  const char* result;  // JSON schema of the result
};

// Throws if any schema text in the table is malformed, so one bad literal makes the whole document
// unavailable, not just its own method.
json build() {
  // Shared by search.query and search.count, so the two calls describe the same query object. The
  // list of types has to match the ones Database::plan accepts.
  const char* query = R"({"type":"object","required":["type"],"properties":{
      "type":{"enum":["all","match","term","phrase","prefix"]},
      "field":{"type":"string"},"value":{"type":["string","number","boolean"]}}})";
  // The result of calls that report nothing but success: db.delete and index.reload.
  const char* success = R"({"type":"object","properties":{"success":{"type":"boolean"}}})";
  // The result of doc.add, doc.delete and index.commit, the calls that move the opstamp forward by
  // one, so a client can follow the order of its changes.
  const char* stamped = R"({"type":"object","properties":{"success":{"type":"boolean"},"opstamp":{"type":"integer"}}})";
  // Rows appear in the document in this order. Defaults and minimums given in the schemas, such as
  // the limit of 10, are information for clients; changing one here changes no behaviour of the
  // call.
  const std::vector<Method> methods = {
      {"rpc.discover",
       "Returns the OpenRPC discovery document describing all available methods.",
       {},
       R"({"type":"object"})"},
      {"server.ping",
       "Health check: server status and version.",
       {},
       R"({"type":"object","properties":{"status":{"type":"string"},"version":{"type":"string"}}})"},
      {"server.stats",
       "Uptime, database count and total committed documents.",
       {},
       R"({"type":"object","properties":{"uptime_secs":{"type":"integer"},"databases":{"type":"integer"},"total_docs":{"type":"integer"}}})"},
      {"server.exit",
       "Clean server shutdown after the answer.",
       {},
       R"({"type":"object","properties":{"success":{"type":"boolean"},"message":{"type":"string"}}})"},
      {"db.list",
       "All databases with document counts and file sizes.",
       {},
       R"({"type":"object","properties":{"databases":{"type":"array","items":{"type":"object","properties":{"name":{"type":"string"},"doc_count":{"type":"integer"},"size_bytes":{"type":"integer"}}}}}})"},
      {"db.create",
       "Create a database with a schema.",
       {{"name", R"({"type":"string","pattern":"^[A-Za-z0-9_-]{1,64}$"})", true, "Database name"},
        {"schema",
         R"({"type":"object","required":["fields"],"properties":{"fields":{"type":"array","items":{"type":"object","required":["name","type"],"properties":{"name":{"type":"string"},"type":{"enum":["text","str","u64","i64","f64","date","bytes","json","bool","ip"]},"stored":{"type":"boolean"},"indexed":{"type":"boolean"},"fast":{"type":"boolean"}}}}}})",
         true, "Schema with a fields array"}},
       R"({"type":"object","properties":{"success":{"type":"boolean"},"name":{"type":"string"}}})"},
      {"db.delete",
       "Delete a database and its file.",
       {{"name", R"({"type":"string"})", true, "Database name"}},
       success},
      {"db.close",
       "Close a database; its file stays.",
       {{"name", R"({"type":"string"})", true, "Database name"}},
       R"({"type":"object","properties":{"success":{"type":"boolean"},"was_open":{"type":"boolean"}}})"},
      {"db.select",
       "Select the database that later calls act on.",
       {{"name", R"({"type":"string"})", true, "Database name"}},
       R"({"type":"object","properties":{"success":{"type":"boolean"},"name":{"type":"string"},"doc_count":{"type":"integer"}}})"},
      {"db.info",
       "Counts and size of the selected database.",
       {},
       R"({"type":"object","properties":{"name":{"type":"string"},"doc_count":{"type":"integer"},"pending_docs":{"type":"integer"},"size_bytes":{"type":"integer"},"segment_count":{"type":"integer"},"opstamp":{"type":"integer"}}})"},
      {"schema.get",
       "Schema of the selected database.",
       {},
       R"({"type":"object","properties":{"fields":{"type":"array"}}})"},
      {"doc.add",
       "Stage one document; visible after index.commit.",
       {{"document", R"({"type":"object"})", true, "Document fields matching the schema"}},
       stamped},
      {"doc.add_batch",
       "Stage documents; visible after index.commit.",
       {{"documents", R"({"type":"array","items":{"type":"object"}})", true, "Array of document objects"}},
       R"({"type":"object","properties":{"success":{"type":"boolean"},"added":{"type":"integer"},"count":{"type":"integer"},"opstamp":{"type":"integer"}}})"},
      {"doc.delete",
       "Stage the deletion of documents matching a field/value term.",
       {{"field", R"({"type":"string"})", true, "Field name to match"},
        {"value", R"({"type":["string","number"]})", true, "Value to match for deletion"}},
       stamped},
      {"index.commit", "Apply staged additions and deletions.", {}, stamped},
      {"index.reload", "Reload the reader; it always sees the last commit.", {}, success},
      {"search.query",
       "Search the selected database.",
       {{"query", query, true, "Query definition"},
        {"limit", R"({"type":"integer","minimum":0,"default":10})", false, "Max results"},
        {"offset", R"({"type":"integer","minimum":0,"default":0})", false, "Skip results"}},
       R"({"type":"object","properties":{"total_hits":{"type":"integer"},"took_ms":{"type":"integer"},"hits":{"type":"array","items":{"type":"object","properties":{"score":{"type":"number"},"doc":{"type":"object"}}}}}})"},
      {"search.count",
       "Count matching documents.",
       {{"query", query, true, "Query definition"}},
       R"({"type":"object","properties":{"count":{"type":"integer"}}})"},
  };
  // The nested braces become JSON objects because each inner list is a pair that starts with a
  // string. The methods array is made explicitly, since empty braces would not give an array to
  // append to. The version comes from the same macro that server.ping reports.
  json out = {{"openrpc", "1.2.6"},
              {"info", {{"title", "Kelo development indexer"}, {"version", KELO_DEV_INDEXER_VERSION}}},
              {"methods", json::array()}};
  for (const Method& m : methods) {
    // Starts as an explicit array so that a method without parameters shows [] and not null.
    json params = json::array();
    for (const Param& p : m.params) {
      // The schema is parsed rather than inserted as text; otherwise clients would receive a
      // quoted string where they expect an object.
      params.push_back({{"name", p.name},
                        {"description", p.description},
                        {"required", p.required},
                        {"schema", json::parse(p.schema)}});
    }
    // Parameters are announced as by-name, so their order in the table carries no meaning for a
    // caller. OpenRPC wants a name for the result too, and every method uses the same one.
    out["methods"].push_back({{"name", m.name},
                              {"summary", m.summary},
                              {"paramStructure", "by-name"},
                              {"params", std::move(params)},
                              {"result", {{"name", "result"}, {"schema", json::parse(m.result)}}}});
  }
  return out;
}

}  // namespace

// The document is built on the first call and then shared. C++ makes that first initialization
// safe between threads, and if build throws, the next call tries again. The reference stays valid
// until the program ends.
const json& discover_document() {
  static const json document = build();
  return document;
}

}  // namespace kelo::dev_indexer
