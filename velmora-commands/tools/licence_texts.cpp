// Writes the C++ file that holds the licence texts of "licenze_terze_parti", at build time:
//   licence_texts <components list> <frontend section> <output .cpp>
// The components list (licences/components.txt) names each linked component, its Debian
// package, its licence and where the licence's text is; the versions come from dpkg-query and
// the texts from the packages' copyright files or /usr/share/common-licenses. Any component
// whose version or text cannot be found fails the build with a message naming it.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Delimiter of the raw string literal that main writes. C++ allows at most 16 characters there,
// without spaces, parentheses or backslashes; this one has 15.
const std::string kDelimiter = "velmora_licenze";
const std::string kDoubleRule(80, '=');
const std::string kSingleRule(80, '-');

// One line of the components list, its four fields in the order they are written there.
struct Component {
    std::string name;
    std::string package;
    std::string licence;
    std::string text_source;
};

struct Licence {
    std::string name;
    std::vector<std::string> users;  // "name version"
    // Distinct texts, each with the components it came from.
    std::vector<std::pair<std::string, std::vector<std::string>>> texts;
};

// Being noreturn lets callers go on as if the check had passed, and lets licence_text end without
// a return. The exit status 1 is what stops the build.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "licence_texts: " << message << "\n";
    std::exit(1);
}

// Also strips '\r', so a list with CRLF line ends reads the same. Text made only of blanks gives
// an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the unsigned char cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("impossibile leggere " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<Component> read_components(const std::string& path) {
    std::vector<Component> components;
    for (const std::string& line : lines_of(read_file(path))) {
        // Only a '#' in the first column starts a comment; an indented one is parsed as a
        // component.
        if (trimmed(line).empty() || line.starts_with('#')) continue;
        std::vector<std::string> fields;
        std::istringstream stream(line);
        // getline yields no field after a final '|', so "a|b|c|" has three fields and is refused,
        // while "a||c|d" has four and passes with an empty package, which installed_version then
        // refuses.
        for (std::string field; std::getline(stream, field, '|');) fields.push_back(trimmed(field));
        if (fields.size() != 4) fail(path + ": riga senza quattro campi: " + line);
        components.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return components;
}

std::string installed_version(const std::string& package) {
    // The name comes from our own list, but it still reaches a shell: only package-name letters.
    const auto package_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    };
    // A leading '-' would be taken by dpkg-query as an option. Capitals, spaces and an
    // architecture suffix such as ":amd64" are refused too.
    if (package.empty() || package[0] == '-' || !std::ranges::all_of(package, package_letter))
        fail("nome di pacchetto non valido: " + package);
    // The single quotes keep the shell from expanding ${Version} itself, so dpkg-query receives it
    // as its format. Its error output is dropped because the status checked below already tells of
    // a failure.
    std::FILE* query =
        ::popen(("dpkg-query -W -f='${Version}' " + package + " 2>/dev/null").c_str(), "r");
    if (query == nullptr) fail("dpkg-query non si avvia");
    std::string version;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, query) != nullptr) version += buffer;
    const int status = ::pclose(query);
    version = trimmed(version);
    if (status != 0 || version.empty()) fail("pacchetto non installato: " + package);
    return version;
}

// The text of a DEP-5 "License:" field: its continuation lines, common indent removed, a
// line holding only "." standing for an empty one.
std::string field_text(const std::vector<std::string>& continuation) {
    // Lines holding only "." do not count towards the indent, since they often sit further left
    // than the text. For "  Foo", " ." and "    bar" the indent is 2 and the result is "Foo", an
    // empty line and "  bar".
    std::size_t indent = std::string::npos;
    for (const std::string& line : continuation) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && trimmed(line) != ".") indent = std::min(indent, first);
    }
    std::string text;
    for (const std::string& line : continuation) {
        const std::string content = trimmed(line);
        // With nothing but "." lines the indent is still npos, but this condition then keeps
        // substr from being reached.
        if (content != "." && !content.empty()) text += line.substr(indent);
        text += '\n';
    }
    return text;
}

// The first "License: <name>" field of the copyright file that carries the licence's text.
std::optional<std::string> copyright_licence_text(const std::string& file,
                                                  const std::string& name) {
    const std::vector<std::string> lines = lines_of(read_file(file));
    const std::string wanted = lowered(name);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("License:")) continue;
        // The whole value must match, ignoring case: looking for "GPL-2+" does not stop at
        // "License: GPL-2+ or MIT".
        if (lowered(trimmed(lines[i].substr(8))) != wanted) continue;
        std::vector<std::string> continuation;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            // The field ends at the first line that is empty or not indented, which is where the
            // next field or paragraph begins.
            if (lines[j].empty() || (lines[j][0] != ' ' && lines[j][0] != '\t')) break;
            if (trimmed(lines[j]).empty()) break;
            continuation.push_back(lines[j]);
        }
        // A field with only a name, as file paragraphs often have, does not end the search; a
        // later field of the same name may carry the text.
        if (!continuation.empty()) return field_text(continuation);
    }
    return std::nullopt;
}

std::string licence_text(const Component& component) {
    const std::string& source = component.text_source;
    if (source.starts_with("common:")) {
        const std::string file = source.substr(7);
        // Without a slash the name can only refer to an entry directly in the common licences
        // folder.
        if (file.find('/') != std::string::npos) fail("licenza comune non valida: " + source);
        return read_file("/usr/share/common-licenses/" + file);
    }
    if (source.starts_with("copyright:")) {
        const std::string file = "/usr/share/doc/" + component.package + "/copyright";
        auto text = copyright_licence_text(file, source.substr(10));
        if (!text) fail(file + ": nessun testo per la licenza " + source.substr(10));
        return *text;
    }
    fail(component.name + ": origine del testo non valida: " + source);
}

// Texts that differ only in how their lines are wrapped are the same text.
std::string words_of(const std::string& text) {
    std::istringstream stream(text);
    std::string words;
    // Each run of whitespace becomes one space, so "a b" and "a", newline, "b" both give "a b ".
    // The result serves for comparison only and is not printed.
    for (std::string word; stream >> word;) words += word + ' ';
    return words;
}

// Licences keep the order in which the list first names them, and components their order within
// each licence. Licence names are compared exactly, so a different case starts a separate group.
std::vector<Licence> group_by_licence(const std::vector<Component>& components) {
    std::vector<Licence> licences;
    for (const Component& component : components) {
        auto found = std::ranges::find(licences, component.licence, &Licence::name);
        if (found == licences.end()) {
            licences.push_back({component.licence, {}, {}});
            // push_back may reallocate the vector and invalidate the iterator, so it is taken
            // again.
            found = std::prev(licences.end());
        }
        found->users.push_back(component.name + " " + installed_version(component.package));
        std::string text = licence_text(component);
        auto same = std::ranges::find_if(found->texts, [&](const auto& known) {
            return words_of(known.first) == words_of(text);
        });
        if (same == found->texts.end()) {
            // The move comes only after the search above, whose lambda reads the text by
            // reference. The first wrapping met is the one that gets printed.
            found->texts.push_back({std::move(text), {component.name}});
        } else {
            same->second.push_back(component.name);
        }
    }
    return licences;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string framed(const std::string& title) {
    return kDoubleRule + "\n" + title + "\n" + kDoubleRule + "\n\n";
}

// Lays out the title, a summary of the licences with their counts, one framed section per licence,
// and last the frontend section exactly as it was read.
std::string licences_text(const std::vector<Licence>& licences, const std::string& frontend) {
    const std::string title = "Licenze dei componenti di terze parti";
    std::string text = title + "\n" + std::string(title.size(), '=') + "\n\n";
    text +=
        "Velmora è costruita con i componenti open source elencati qui sotto. Per ogni "
        "licenza seguono i componenti che la usano, con la loro versione, e il testo completo "
        "della licenza.\n\nLicenze presenti:\n";
    for (const Licence& licence : licences) {
        const std::size_t count = licence.users.size();
        text += "  - " + licence.name + " (" + std::to_string(count) +
                (count == 1 ? " componente)\n" : " componenti)\n");
    }
    for (const Licence& licence : licences) {
        text += '\n';
        text += framed(licence.name);
        text += "Usata da:\n";
        for (const std::string& user : licence.users) text += "  - " + user + "\n";
        text += kSingleRule + "\n";
        for (const auto& [body, from] : licence.texts) {
            // The "Per ...:" line is needed only where one licence has several texts, to tell
            // which components each belongs to; with a single text the "Usata da" list already
            // says it.
            if (licence.texts.size() > 1) {
                text += "Per ";
                text += joined(from);
                text += ":\n\n";
            }
            text += body;
            if (!body.ends_with('\n')) text += '\n';
            if (licence.texts.size() > 1) text += '\n';
        }
    }
    text += '\n';
    text += framed("Componenti del frontend");
    return text + frontend;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("uso: licence_texts <componenti> <frontend> <file .cpp>");
    const std::string text =
        licences_text(group_by_licence(read_components(argv[1])), read_file(argv[2]));
    // This sequence inside the text would close the raw literal early and leave the rest to be
    // compiled as code. Quotes, backslashes and newlines need no escaping there.
    if (text.find(")" + kDelimiter + "\"") != std::string::npos)
        fail("il testo contiene il delimitatore " + kDelimiter);
    // The output is built under a second name and renamed at the end, so a failed write leaves the
    // previous output file as it was instead of half written.
    const std::string written = std::string(argv[3]) + ".new";
    std::ofstream out(written, std::ios::binary);
    out << "// Generated by velmora-commands/tools/licence_texts.cpp from licences/.\n"
        << "#include \"application/licence_texts.hpp\"\n\n"
        << "namespace velmora::commands {\n\n"
        << "std::string_view third_party_licences() {\n"
        << "    return R\"" << kDelimiter << "(" << text << ")" << kDelimiter << "\";\n"
        << "}\n\n"
        << "}  // namespace velmora::commands\n";
    // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
    // tested after the close and before the rename.
    out.close();
    if (!out) fail("impossibile scrivere " + written);
    std::filesystem::rename(written, argv[3]);
    return 0;
}
