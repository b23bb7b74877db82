#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravelin {

// The optional-content manifest of the patch host: the add-on packages it
// offers for one edition and language, and the names the updater derives
// from them. Pure functions of text; they never fail.
//
// The manifest is made of sections, each a line with the section's name in
// brackets ("[MD5]") and lines of a key name, "=" and a value. "[Key Files]"
// lists the packages in order ("file0=mymodule.mod"); the five other
// sections, "[MD5]", "[Package Name]", "[URL]", "[Size]" and "[Time]", give
// each key name's other values. Its searches are plain text searches, with
// rules that manifests already on patch hosts rely on:
// - when a section header occurs more than once, the last occurrence counts;
// - a key name is looked for from its section's header onwards without
//   stopping at the next header, so a key missing from its own section is
//   taken from a later one, and a key name that begins a longer one ("file1"
//   in "file10") matches whichever of the two lines comes first;
// - a line of "[Key Files]" counts only while a "[" still follows it, so a
//   "[Key Files]" section that is the last of the file lists nothing;
// - values are the text after a line's first "=", white space (a "\r" before
//   the line's "\n" among it) trimmed at both ends.

// One package of the manifest, every field as the manifest gives it.
struct OptionalPackage {
  std::string key_file;  // shows that the package is installed: "mymodule.mod"
  std::string md5;       // the key file's checksum text
  std::string name;      // shown in the log and the offer
  std::string url;       // the package's web page
  std::string size;      // free text shown after "File Size: "
  std::string time;      // free text shown after the download time's label
  bool operator==(const OptionalPackage&) const = default;
};

// Appends to `packages`, in the manifest's order, each line of the section
// `header` that holds `key_prefix` and an "=": the value is the key file, the
// text before "=" the key name whose values the five other sections give.
// A line whose key name lacks one of the five values (or has it empty) is
// left out. Without `header` in the text the lines are looked for from the
// start.
void ParseOptionalContentManifest(std::string_view text, std::string_view header,
                                  std::string_view key_prefix,
                                  std::vector<OptionalPackage>& packages);

// The value of `key_name` in the section `header`: the first line at or after
// the header's last occurrence that holds the key name (see above); empty
// when the header or the key is missing or the line has no "=".
std::string GetSectionValue(std::string_view text, std::string_view header,
                            std::string_view key_name);

// The manifest's file name on the patch host, in lower case, and its name for
// the patch version server, as given: "xq_pc_english_optional_content.txt"
// and "pc_English_optional_content" for the edition "pc" and the language
// "English".
std::string OptionalContentManifestName(std::string_view edition_tag,
                                        std::string_view language_name);
std::string OptionalContentRequestName(std::string_view edition_tag,
                                       std::string_view language_name);

// Where a package goes, by the last three characters of its key file, in
// any letter case: "mod" modules, "hak" hak, "bmu" music, "erf" erf, "bik"
// movies, "bic" localvault, "txt" and "htm" docs (a document, which is
// opened once installed); any other ending the game folder itself.
struct ContentTarget {
  std::string folder;  // "modules\", ..., or empty for the game folder
  bool document = false;
  bool operator==(const ContentTarget&) const = default;
};
ContentTarget TargetOfKeyFile(std::string_view key_file);

// The package's archive and its checksum file on the patch host: the key
// file's name without its last four characters, followed by ".zip" or ".md5"
// ("mymodule.zip" for "mymodule.mod"; ".zip" for a name of four characters
// or fewer).
std::string PackageArchiveName(std::string_view key_file);
std::string PackageChecksumName(std::string_view key_file);

}  // namespace ravelin
