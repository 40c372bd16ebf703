// The reader of simple single-table queries (see SelectParser.h). It tokenizes as SQLite does for the
// parts that matter here: quoted names ("x", [x], `x`), strings ('x'), comments, and parentheses, so
// that a keyword is recognised only at the top level of the statement.
#include "db/SelectParser.h"

#include <cctype>

#include "db/Sqlite.h"

namespace dbsql {

namespace {

struct Token {
    enum Kind { Word, QuotedName, Other, Semicolon } kind;
    std::string text;  // a word as written, a quoted name unquoted
    size_t begin, end;
    int depth;  // parentheses around the token
};

bool IsWordChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Splits sql into tokens; false when a quote or comment is not closed.
bool Tokenize(std::string_view sql, std::vector<Token>& out) {
    int depth = 0;
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t close = sql.find("*/", i + 2);
            if (close == std::string_view::npos)
                return false;
            i = close + 2;
        } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
            const char closer = c == '[' ? ']' : static_cast<char>(c);
            std::string text;
            size_t j = i + 1;
            for (;;) {
                if (j >= n)
                    return false;
                if (sql[j] == closer) {
                    if (closer != ']' && j + 1 < n && sql[j + 1] == closer) {
                        text += closer;
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += sql[j++];
            }
            out.push_back({c == '\'' ? Token::Other : Token::QuotedName, text, i, j + 1, depth});
            i = j + 1;
        } else if (IsWordChar(c)) {
            size_t j = i;
            while (j < n && IsWordChar(static_cast<unsigned char>(sql[j])))
                ++j;
            out.push_back({Token::Word, std::string(sql.substr(i, j - i)), i, j, depth});
            i = j;
        } else {
            if (c == '(') {
                out.push_back({Token::Other, "(", i, i + 1, depth});
                ++depth;
            } else if (c == ')') {
                --depth;
                if (depth < 0)
                    return false;
                out.push_back({Token::Other, ")", i, i + 1, depth});
            } else {
                out.push_back({c == ';' ? Token::Semicolon : Token::Other,
                               std::string(1, static_cast<char>(c)), i, i + 1, depth});
            }
            ++i;
        }
    }
    return depth == 0;
}

bool IsKeyword(const Token& t, const char* word) {
    return t.kind == Token::Word && SameName(t.text, word);
}

bool IsName(const Token& t) {
    return t.kind == Token::Word || t.kind == Token::QuotedName;
}

// A word that SQLite reads as a value, not as a column: a number (1, 0x1F, 1e3) or a keyword for a
// value. A column with such a name must be quoted to be one ("1").
bool IsLiteral(const Token& t) {
    static constexpr const char* kValueWords[] = {"null",         "true",         "false",
                                                  "current_date", "current_time", "current_timestamp"};
    if (t.kind != Token::Word)
        return false;
    if (std::isdigit(static_cast<unsigned char>(t.text[0])))
        return true;
    for (const char* word : kValueWords) {
        if (SameName(t.text, word))
            return true;
    }
    return false;
}

}  // namespace

namespace {

// The tokens of sql when it is one statement (a ";" may only end it, and is dropped); nothing otherwise.
std::optional<std::vector<Token>> OneStatement(std::string_view sql) {
    std::vector<Token> tokens;
    if (!Tokenize(sql, tokens))
        return std::nullopt;
    if (!tokens.empty() && tokens.back().kind == Token::Semicolon)
        tokens.pop_back();
    for (const Token& t : tokens) {
        if (t.kind == Token::Semicolon)
            return std::nullopt;
    }
    return tokens;
}

bool IsOther(const std::vector<Token>& tokens, size_t i, const char* text) {
    return i < tokens.size() && tokens[i].kind == Token::Other && tokens[i].text == text;
}

// The select list from tokens[i] on: * (columns left empty) or plain names separated by commas. i moves
// past it; false when it is anything else.
bool ReadSelectList(const std::vector<Token>& tokens, size_t& i, std::vector<std::string>& columns) {
    if (IsOther(tokens, i, "*")) {
        ++i;
        return true;
    }
    for (;;) {
        if (i >= tokens.size() || !IsName(tokens[i]))
            return false;
        if (IsKeyword(tokens[i], "distinct") || IsKeyword(tokens[i], "all") || IsKeyword(tokens[i], "from"))
            return false;
        // A value in the select list (SELECT a, 1 FROM T) is no field of the table to walk by.
        if (IsLiteral(tokens[i]))
            return false;
        columns.push_back(tokens[i++].text);
        if (!IsOther(tokens, i, ","))
            return true;
        ++i;
    }
}

// FROM and the one table's name from tokens[i] on; i moves past them.
bool ReadFrom(const std::vector<Token>& tokens, size_t& i, std::string& table) {
    if (i >= tokens.size() || !IsKeyword(tokens[i++], "from"))
        return false;
    if (i >= tokens.size() || !IsName(tokens[i]))
        return false;
    table = tokens[i++].text;
    return true;
}

// What may follow the table from tokens[i] on: WHERE ..., then ORDER BY ..., their texts as written in
// sql; nothing at the top level that changes which rows come (GROUP BY, HAVING, LIMIT, a compound, a
// window, a join or a second table).
bool ReadWhereAndOrder(std::string_view sql, const std::vector<Token>& tokens, size_t i, SimpleSelect& out) {
    static constexpr const char* kRefused[] = {"group",  "having", "limit",  "union", "intersect",
                                               "except", "window", "offset", "join",  "natural"};
    size_t whereBegin = 0, whereEnd = 0, orderBegin = 0;
    bool hasWhere = false, hasOrder = false;
    if (i < tokens.size() && IsKeyword(tokens[i], "where")) {
        hasWhere = true;
        ++i;
        if (i >= tokens.size())
            return false;
        whereBegin = tokens[i].begin;
    }
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.depth != 0)
            continue;
        for (const char* word : kRefused) {
            if (IsKeyword(t, word))
                return false;
        }
        if (IsKeyword(t, "order")) {
            if (hasOrder || i + 2 >= tokens.size() || !IsKeyword(tokens[i + 1], "by"))
                return false;
            if (hasWhere)
                whereEnd = t.begin;
            hasOrder = true;
            orderBegin = tokens[i + 2].begin;
            ++i;
            continue;
        }
        if (!hasWhere && !hasOrder)
            return false;  // an alias, a comma or a join after the table
    }
    const size_t end = tokens.back().end;
    if (hasWhere)
        out.where = std::string(sql.substr(whereBegin, (hasOrder ? whereEnd : end) - whereBegin));
    if (hasOrder)
        out.orderBy = std::string(sql.substr(orderBegin, end - orderBegin));
    return !hasWhere || out.where.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

std::optional<SimpleSelect> ParseSimpleSelect(std::string_view sql) {
    const std::optional<std::vector<Token>> tokens = OneStatement(sql);
    if (!tokens || tokens->size() < 4 || !IsKeyword(tokens->front(), "select"))
        return std::nullopt;
    SimpleSelect out;
    size_t i = 1;
    if (!ReadSelectList(*tokens, i, out.columns) || !ReadFrom(*tokens, i, out.table) ||
        !ReadWhereAndOrder(sql, *tokens, i, out))
        return std::nullopt;
    return out;
}

std::optional<std::string> SingleOrderTerm(std::string_view orderBy) {
    std::vector<Token> tokens;
    if (!Tokenize(orderBy, tokens) || tokens.empty() || tokens.size() > 2 || !IsName(tokens[0]))
        return std::nullopt;
    if (tokens.size() == 2 && !IsKeyword(tokens[1], "asc"))
        return std::nullopt;
    const Token& t = tokens[0];
    const bool digitFirst = t.kind == Token::Word && std::isdigit(static_cast<unsigned char>(t.text[0]));
    if (digitFirst && t.text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;  // 0x1F, 1e3: a value, not a position
    return t.text;
}

std::optional<std::string> OrderByWithNames(std::string_view orderBy, const std::vector<std::string>& names) {
    std::vector<Token> tokens;
    if (!Tokenize(orderBy, tokens))
        return std::nullopt;
    std::string out;
    size_t copied = 0;
    bool termStart = true;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.depth == 0 && t.kind == Token::Other && t.text == ",") {
            termStart = true;
            continue;
        }
        if (!termStart)
            continue;
        termStart = false;
        const bool digitFirst = t.kind == Token::Word && std::isdigit(static_cast<unsigned char>(t.text[0]));
        const bool sign = t.kind == Token::Other && (t.text == "+" || t.text == "-");
        if (!digitFirst && !sign)
            continue;
        // Only what SQLite reads as a position matters: a whole number, alone but for COLLATE, ASC,
        // DESC or NULLS after it. Anything else here is an expression with the same meaning anywhere.
        const bool alone = i + 1 == tokens.size() ||
                           (tokens[i + 1].kind == Token::Other && tokens[i + 1].text == ",") ||
                           IsKeyword(tokens[i + 1], "collate") || IsKeyword(tokens[i + 1], "asc") ||
                           IsKeyword(tokens[i + 1], "desc") || IsKeyword(tokens[i + 1], "nulls");
        if (sign) {
            if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Word &&
                std::isdigit(static_cast<unsigned char>(tokens[i + 1].text[0])))
                return std::nullopt;
            continue;
        }
        if (!alone)
            continue;
        if (t.text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        if (t.text.size() > 9)
            return std::nullopt;
        const size_t position = static_cast<size_t>(std::stoul(t.text));
        if (position < 1 || position > names.size())
            return std::nullopt;
        out.append(orderBy.substr(copied, t.begin - copied));
        out += Quote(names[position - 1]);
        copied = t.end;
    }
    out.append(orderBy.substr(copied));
    return out;
}

std::string FirstKeyword(std::string_view sql) {
    std::vector<Token> tokens;
    Tokenize(sql, tokens);  // a broken tail does not matter for the first word
    if (tokens.empty() || tokens[0].kind != Token::Word)
        return {};
    return Lower(tokens[0].text);
}

}  // namespace dbsql
