// Column kinds and the conversions between stored SQLite values and field values.
#include "db/ColumnKind.h"

#include <cctype>
#include <cmath>

#include "db/DbError.h"
#include "db/Sqlite.h"

namespace dbsql {

namespace {

std::string FirstWord(std::string_view declared) {
    size_t b = 0;
    while (b < declared.size() &&
           (declared[b] == ' ' || declared[b] == '\t' || declared[b] == '\n' || declared[b] == '\r'))
        ++b;
    size_t e = b;
    while (e < declared.size()) {
        const unsigned char c = static_cast<unsigned char>(declared[e]);
        if (!(std::isalnum(c) || c == '_'))
            break;
        ++e;
    }
    return Lower(declared.substr(b, e - b));
}

bool Contains(const std::string& lower, const char* part) {
    return lower.find(part) != std::string::npos;
}

std::string PlaceText(const FieldPlace& p) {
    std::string text =
        "the field \"" + std::string(p.field) + "\" of the table \"" + std::string(p.table) + "\"";
    if (p.hasRowid)
        text += " (row " + std::to_string(p.rowid) + ")";
    return text;
}

std::string Capitalised(std::string s) {
    if (!s.empty())
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

Value AmountForBinding(Amount a, const FieldPlace& place, const Value& original) {
    if (a.tenThousandths % 10000 == 0)
        return Value::Integer(a.tenThousandths / 10000);
    if (a.tenThousandths >= kExactAmountBound || a.tenThousandths <= -kExactAmountBound) {
        throw DbError(dbErr::Overflow,
                      "Overflow: the amount " + original.Describe() + " cannot be stored exactly in " +
                          PlaceText(place) +
                          " (amounts with fractions of a unit must stay below 225,179,981,368.6496).");
    }
    return Value::Double(static_cast<double>(a.tenThousandths) / 10000.0);
}

// The natural stored form of a value, for columns that do not convert.
Value Natural(const Value& v, const FieldPlace& place) {
    switch (v.GetKind()) {
        case Value::Kind::Amount:
            return AmountForBinding(v.AsAmount(), place, v);
        case Value::Kind::YesNo:
            return Value::Integer(v.AsYesNo() ? 1 : 0);
        case Value::Kind::Date:
            return Value::Text(v.AsDate().ToIso());
        default:
            return v;
    }
}

}  // namespace

ColumnKind KindOfDeclaredType(std::string_view declared) {
    const std::string word = FirstWord(declared);
    if (word == "currency" || word == "money")
        return ColumnKind::Amount;
    if (word == "datetime" || word == "date" || word == "timestamp")
        return ColumnKind::Date;
    if (word == "boolean" || word == "bit" || word == "yesno")
        return ColumnKind::YesNo;
    if (word == "memo" || word == "string")
        return ColumnKind::Text;
    // Else as SQLite's affinity has it (REAL and NUMERIC are numbers alike).
    const char affinity = AffinityOf(declared);
    if (affinity == 'i')
        return ColumnKind::Number;
    if (affinity == 't')
        return ColumnKind::Text;
    if (word.empty() || affinity == 'b')
        return ColumnKind::Untyped;
    return ColumnKind::Number;
}

char AffinityOf(std::string_view declared) {
    const std::string t = Lower(declared);
    if (Contains(t, "int"))
        return 'i';
    if (Contains(t, "char") || Contains(t, "clob") || Contains(t, "text"))
        return 't';
    if (t.empty() || Contains(t, "blob"))
        return 'b';
    if (Contains(t, "real") || Contains(t, "floa") || Contains(t, "doub"))
        return 'r';
    return 'n';
}

ColumnKind MeantKind(std::string_view declared) {
    return KindOfDeclaredType(FirstWord(declared));
}

bool StoredAsTextInstead(std::string_view declared, Value::Kind written) {
    const bool number = written == Value::Kind::Integer || written == Value::Kind::Double ||
                        written == Value::Kind::Amount || written == Value::Kind::YesNo;
    if (!number || AffinityOf(declared) != 't')
        return false;
    const ColumnKind meant = MeantKind(declared);
    return meant == ColumnKind::Amount || meant == ColumnKind::Number || meant == ColumnKind::YesNo;
}

namespace {

// A stored value as it is, read through the accessors of where it lies: a column of a statement's row
// or an argument of a function that SQLite calls.
template <class Source>
Value RawFrom(const Source& in) {
    switch (in.Type()) {
        case SQLITE_INTEGER:
            return Value::Integer(in.Int64());
        case SQLITE_FLOAT:
            return Value::Double(in.Double());
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(in.Text());
            return Value::Text(std::string(p ? p : "", static_cast<size_t>(in.Bytes())));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(in.Blob());
            const size_t n = static_cast<size_t>(in.Bytes());
            return Value::Blob(p ? std::string(p, n) : std::string());
        }
        default:
            return Value::Null();
    }
}

struct ColumnOfRow {
    sqlite3_stmt* st;
    int i;
    int Type() const { return sqlite3_column_type(st, i); }
    sqlite3_int64 Int64() const { return sqlite3_column_int64(st, i); }
    double Double() const { return sqlite3_column_double(st, i); }
    const unsigned char* Text() const { return sqlite3_column_text(st, i); }
    const void* Blob() const { return sqlite3_column_blob(st, i); }
    int Bytes() const { return sqlite3_column_bytes(st, i); }
};

struct ArgumentValue {
    sqlite3_value* v;
    int Type() const { return sqlite3_value_type(v); }
    sqlite3_int64 Int64() const { return sqlite3_value_int64(v); }
    double Double() const { return sqlite3_value_double(v); }
    const unsigned char* Text() const { return sqlite3_value_text(v); }
    const void* Blob() const { return sqlite3_value_blob(v); }
    int Bytes() const { return sqlite3_value_bytes(v); }
};

// A raw value (as WriteAs gives it) handed to where it goes: a parameter of a statement or the result
// of a function. The result code of the handing (SQLITE_OK for a function's result).
template <class Sink>
int RawTo(Sink& out, const Value& raw) {
    switch (raw.GetKind()) {
        case Value::Kind::Null:
            return out.Null();
        case Value::Kind::Integer:
            return out.Int64(raw.AsInt64());
        case Value::Kind::Double:
            return out.Double(raw.AsDouble());
        case Value::Kind::Blob: {
            const std::string bytes = raw.AsBlob();
            return out.Blob(bytes.data(), bytes.size());
        }
        default: {
            const std::string text = raw.AsText();
            return out.Text(text.data(), text.size());
        }
    }
}

struct Parameter {
    sqlite3_stmt* st;
    int i;
    int Null() { return sqlite3_bind_null(st, i); }
    int Int64(sqlite3_int64 n) { return sqlite3_bind_int64(st, i, n); }
    int Double(double d) { return sqlite3_bind_double(st, i, d); }
    int Blob(const char* p, size_t n) { return sqlite3_bind_blob64(st, i, p, n, SQLITE_TRANSIENT); }
    int Text(const char* p, size_t n) {
        return sqlite3_bind_text64(st, i, p, n, SQLITE_TRANSIENT, SQLITE_UTF8);
    }
};

struct FunctionResult {
    sqlite3_context* ctx;
    int Null() { return sqlite3_result_null(ctx), SQLITE_OK; }
    int Int64(sqlite3_int64 n) { return sqlite3_result_int64(ctx, n), SQLITE_OK; }
    int Double(double d) { return sqlite3_result_double(ctx, d), SQLITE_OK; }
    int Blob(const char* p, size_t n) {
        return sqlite3_result_blob64(ctx, p, n, SQLITE_TRANSIENT), SQLITE_OK;
    }
    int Text(const char* p, size_t n) {
        return sqlite3_result_text64(ctx, p, n, SQLITE_TRANSIENT, SQLITE_UTF8), SQLITE_OK;
    }
};

}  // namespace

Value RawColumn(sqlite3_stmt* st, int i) {
    return RawFrom(ColumnOfRow{st, i});
}

Value RawValue(sqlite3_value* v) {
    return RawFrom(ArgumentValue{v});
}

void ResultRaw(sqlite3_context* ctx, const Value& raw) {
    FunctionResult result{ctx};
    RawTo(result, raw);
}

Value ReadAs(ColumnKind kind, const Value& stored, const FieldPlace& place) {
    const Value::Kind k = stored.GetKind();
    if (k == Value::Kind::Null)
        return stored;
    switch (kind) {
        case ColumnKind::Amount:
            if (k == Value::Kind::Integer || k == Value::Kind::Double) {
                if (k == Value::Kind::Double) {
                    const std::optional<Amount> a = AmountOfDouble(stored.AsDouble());
                    if (!a) {
                        throw DbError(dbErr::Overflow, "Overflow: " + PlaceText(place) + " holds " +
                                                           stored.Describe() +
                                                           ", which is too large for an amount.");
                    }
                    return Value::FromAmount(*a);
                }
                std::int64_t out;
                if (__builtin_mul_overflow(stored.AsInt64(), std::int64_t{10000}, &out)) {
                    throw DbError(dbErr::Overflow, "Overflow: " + PlaceText(place) + " holds " +
                                                       stored.Describe() +
                                                       ", which is too large for an amount.");
                }
                return Value::FromAmount(Amount{out});
            }
            throw DbError(dbErr::TypeMismatch, "Type mismatch: " + PlaceText(place) + " holds " +
                                                   stored.Describe() + ", which is not an amount.");
        case ColumnKind::Date:
            if (k == Value::Kind::Text) {
                if (auto d = Date::FromIso(stored.AsText()))
                    return Value::FromDate(*d);
            }
            return stored;
        case ColumnKind::YesNo:
            if (k == Value::Kind::Integer || k == Value::Kind::Double)
                return Value::YesNo(stored.AsYesNo());
            return stored;
        default:
            return stored;
    }
}

Value WriteAs(ColumnKind kind, const Value& value, const FieldPlace& place) {
    if (value.IsNull())
        return value;
    // The conversions of Value know nothing of tables: name the place in their errors.
    auto convert = [&](auto&& f) {
        try {
            return f();
        } catch (const DbError& e) {
            throw DbError(e.Number(),
                          e.Description() + " " + Capitalised(PlaceText(place)) + " cannot take it.");
        }
    };
    switch (kind) {
        case ColumnKind::Amount:
            return AmountForBinding(convert([&] { return value.AsAmount(); }), place, value);
        case ColumnKind::Date:
            return Value::Text(convert([&] { return value.AsDate(); }).ToIso());
        case ColumnKind::YesNo:
            return Value::Integer(convert([&] { return value.AsYesNo(); }) ? 1 : 0);
        case ColumnKind::Text:
            if (value.GetKind() == Value::Kind::Blob)
                return value;
            return Value::Text(convert([&] { return value.AsText(); }));
        case ColumnKind::Number:
        case ColumnKind::Untyped:
            break;
    }
    return Natural(value, place);
}

void BindRaw(sqlite3* db, sqlite3_stmt* st, int i, const Value& raw) {
    Parameter parameter{st, i};
    if (const int rc = RawTo(parameter, raw); rc != SQLITE_OK)
        throw ErrorFrom(db, rc);
}

}  // namespace dbsql
