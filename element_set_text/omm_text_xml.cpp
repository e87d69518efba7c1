// Fast reading of OMM documents in XML with expat; see omm_text.hpp.
//
// The layout is the full reader's (omm_xml.py): a root <ndm> holding <omm>
// messages (and COMMENT and MESSAGE_ID), or one <omm> as the root; the leaf
// elements of a message named as keywords are its values, with their units
// in a "units" attribute; names are matched after any namespace prefix.
// Nothing reaches outside the document: a document type declaration or an
// entity declaration stops the parse (and hands the text to the full
// reader, which refuses it), parameter entities are never parsed, and an
// external entity reference is an error.
#include <expat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "omm_text.hpp"
#include "omm_text_fields.hpp"

namespace vantorel::omm_text {
namespace {

using namespace fields;

bool is_other_message(std::string_view name) {
    for (const std::string_view other :
         {"oem", "opm", "ocm", "aem", "apm", "acm", "tdm", "cdm", "rdm"}) {
        if (name == other) {
            return true;
        }
    }
    return false;
}

struct OpenElement {
    std::string name;  // local name
    bool has_children = false;
    bool has_units = false;
    std::string units;
};

struct Document {
    XML_Parser parser = nullptr;
    const LeapSecondDays *leap_second_days = nullptr;
    std::vector<ElementSet> *sets = nullptr;
    bool refused = false;  // the full reader must decide
    std::vector<OpenElement> open;
    std::string text;
    bool in_message = false;
    std::size_t message_depth = 0;
    // The values of the message's keywords; their texts and units live in
    // value_texts and value_units.
    RawFields fields;
    std::array<std::string, key_count> value_texts;
    std::array<std::string, key_count> value_units;
    bool gm_seen = false;

    void refuse() {
        if (!refused) {
            refused = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

std::string_view local_name(const XML_Char *name) {
    const std::string_view full(name);
    const std::size_t colon = full.rfind(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
    auto &document = *static_cast<Document *>(data);
    if (document.refused) {
        return;
    }
    const std::string_view local = local_name(name);
    const std::size_t depth = document.open.size();
    if (depth == 0) {
        if (local != "ndm" && local != "omm") {
            return document.refuse();
        }
    } else {
        document.open.back().has_children = true;
    }
    if (local == "omm" && !document.in_message && depth <= 1) {
        document.in_message = true;
        document.message_depth = depth;
        document.fields = RawFields{};
        document.gm_seen = false;
    } else if (!document.in_message && is_other_message(local)) {
        return document.refuse();
    } else if (!document.in_message && depth > 0 && local != "COMMENT" && local != "MESSAGE_ID") {
        return document.refuse();
    }
    OpenElement element;
    element.name.assign(local);
    for (const XML_Char **attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        if (std::string_view(attribute[0]) == "units") {
            element.has_units = true;
            element.units.assign(attribute[1]);
        }
    }
    document.open.push_back(std::move(element));
    document.text.clear();
}

void XMLCALL on_characters(void *data, const XML_Char *characters, int length) {
    auto &document = *static_cast<Document *>(data);
    if (!document.refused && length > 0) {
        document.text.append(characters, static_cast<std::size_t>(length));
    }
}

void XMLCALL on_end(void *data, const XML_Char *) {
    auto &document = *static_cast<Document *>(data);
    if (document.refused || document.open.empty()) {
        return;
    }
    const OpenElement element = std::move(document.open.back());
    document.open.pop_back();
    if (!document.in_message) {
        return;
    }
    const Key key = key_of(element.name);
    if (!element.has_children && (key != unknown_key || element.name == "GM")) {
        if (key == unknown_key) {
            if (document.gm_seen || (element.has_units && !is_unit(element.units, "km**3/s**2"))) {
                return document.refuse();
            }
            document.gm_seen = true;
        } else {
            if (document.fields[key].given) {
                return document.refuse();  // given twice
            }
            document.value_texts[key] = document.text;
            document.value_units[key] = element.units;
            RawValue &value = document.fields[key];
            value.given = true;
            value.text = document.value_texts[key];
            value.has_unit = element.has_units;
            value.unit = document.value_units[key];
        }
    } else if (element.name == "omm" && document.open.size() == document.message_depth) {
        if (!build_set(document.fields, *document.leap_second_days, true,
                       document.sets->emplace_back())) {
            return document.refuse();
        }
        document.in_message = false;
    }
    document.text.clear();
}

void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Document *>(data)->refuse();
}

void XMLCALL on_entity(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                       const XML_Char *, const XML_Char *, const XML_Char *) {
    static_cast<Document *>(data)->refuse();
}

int XMLCALL on_external_entity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                               const XML_Char *) {
    return XML_STATUS_ERROR;
}

struct ParserOwner {
    XML_Parser parser;
    ~ParserOwner() {
        if (parser != nullptr) {
            XML_ParserFree(parser);
        }
    }
};

}  // namespace

bool read_xml(std::string_view document_bytes, bool utf8_text,
              const LeapSecondDays &leap_second_days, std::vector<ElementSet> &sets) {
    sets.clear();
    // Parsed in pieces of 256 kB: expat copies what it is given into a
    // buffer of its own, which stays small so (and a length fits its int).
    constexpr std::size_t piece = std::size_t{1} << 18;
    ParserOwner owner{XML_ParserCreate(utf8_text ? "UTF-8" : nullptr)};
    if (owner.parser == nullptr) {
        return false;
    }
    Document document;
    document.parser = owner.parser;
    document.leap_second_days = &leap_second_days;
    document.sets = &sets;
    XML_SetUserData(owner.parser, &document);
    XML_SetParamEntityParsing(owner.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(owner.parser, on_doctype);
    XML_SetEntityDeclHandler(owner.parser, on_entity);
    XML_SetExternalEntityRefHandler(owner.parser, on_external_entity);
    XML_SetElementHandler(owner.parser, on_start, on_end);
    XML_SetCharacterDataHandler(owner.parser, on_characters);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(piece, document_bytes.size() - at);
        const bool last = at + length == document_bytes.size();
        if (XML_Parse(owner.parser, document_bytes.data() + at, static_cast<int>(length),
                      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            return false;
        }
        at += length;
    } while (at < document_bytes.size());
    return !document.refused;
}

}  // namespace vantorel::omm_text
