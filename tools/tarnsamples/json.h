// json.h - tarnsamples' JSON documents: built as nlohmann/json objects, keys in the order they
// are set, and printed whole on stdout.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// text as a JSON string's value: bytes that are not valid UTF-8 are taken as Latin-1, so that
// every input (a file name, say) gives valid JSON.
std::string JsonText(const char* text);
// Prints the document (an object) on stdout: a line for each member and for each item of a
// list of objects, everything else on the line of its member. kCliDone.
int PrintJson(const Json& doc);
// Prints a list on stdout, an item on each line. kCliDone.
int PrintJsonList(const Json& list);
