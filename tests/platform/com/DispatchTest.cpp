/*
 * Tests the table-driven IDispatch implementation with a small calculator object. A static
 * description lists names, ids, kinds and parameters; Calculator forwards the IDispatch calls to
 * zelDispatchMembers, which looks up the member, completes and converts the arguments, and calls
 * back into invokeMember. The tests cover name lookup, argument handling, error reporting, the
 * thread rule and type information. Most calls go through zelDispatchCall, which takes arguments
 * in declaration order, while direct Invoke calls have to pass them last first.
 */
#include "platform/com/zelDispatch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using K = zelDispKind;

const zelDispInterface& calculatorDescription()
{
    // A getter and its setter are two entries that share one id, so the kind has to tell them
    // apart. Optional parameters can carry their default as text, converted to the declared type:
    // "3" for a VT_I4 parameter arrives as 3. "extra" has no default, so its absence reaches the
    // member as a VT_ERROR value.
    static const zelDispInterface members = {
        "ICalculator",
        {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {
            {"Value", 1, K::propget, {}, VT_I4},
            {"Value", 1, K::propput, {{"value", VT_I4}}},
            {"Label", 2, K::propget, {{"id", VT_BSTR, true, ""}}, VT_BSTR},
            {"Label", 2, K::propput, {{"id", VT_BSTR, true, ""}, {"value", VT_BSTR}}},
            {"Combine", 3, K::method,
             {{"text", VT_BSTR}, {"count", VT_I4, true, "3"}, {"flag", VT_BOOL, true, "-1"},
              {"extra", VT_VARIANT, true}},
             VT_BSTR},
            {"ReadOnly", 4, K::propget, {}, VT_R8},
        },
    };
    return members;
}

// The private base does the dispatch work, and the public methods drop the parameters it has no
// use for, such as the locale.
class Calculator : public zelComImpl<IDispatch>, private zelDispatchMembers {
public:
    Calculator() : zelDispatchMembers(calculatorDescription()) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IDispatch, this}});
    }
    // The comma expression stores the count and then returns S_OK. The single type information is
    // the one at index 0.
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 1, S_OK; }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override { return getTypeInfo(index, info); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return getIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argError) override
    {
        return invoke(id, flags, params, result, argError);
    }

    std::string lastLabelId;
    std::string label;

private:
    // args is complete and in declaration order by the time it gets here, which is why the cases
    // index it without checking its size. A Combine call with just "a" arrives as "a", 3, -1 and a
    // missing value, and returns "a/3/-1/missing".
    HRESULT invokeMember(const zelDispMember& member, std::vector<zelVariant>& args,
                         VARIANT& result) override
    {
        zelVariant value;
        switch (member.id) {
        case 1:
            if (member.kind == K::propput)
                m_value = args[0].lVal;
            else
                value = zelVariant::fromI4(m_value);
            break;
        case 2:
            // The setter's value sits at index 1 even if the caller left out the optional id,
            // because the default has been filled in before it.
            lastLabelId = args[0].text();
            if (member.kind == K::propput)
                label = args[1].text();
            else
                value = zelVariant::fromText(label);
            break;
        case 3: {
            std::string text = args[0].text() + "/" + args[1].text() + "/" + args[2].text() + "/";
            text += args[3].vt == VT_ERROR ? std::string("missing") : args[3].text();
            value = zelVariant::fromText(text);
            break;
        }
        case 4: value = zelVariant::fromR8(0.5); break;
        }
        // value is destroyed on return, so the result needs its own copy, including any string. A
        // setter leaves value empty, and the caller gets VT_EMPTY.
        return VariantCopy(&result, &value);
    }
    LONG m_value = 0;
};

zelComPtr<Calculator> makeCalculator() { return zelComPtr<Calculator>::adopt(new Calculator); }

} // namespace

TEST(ComDispatch, FindsNamesWithoutRegardToCase)
{
    auto calculator = makeCalculator();
    struct Case {
        const char* name;
        HRESULT result;
        DISPID id;
    };
    const Case cases[] = {{"Combine", S_OK, 3}, {"COMBINE", S_OK, 3}, {"value", S_OK, 1},
                          {"Missing", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const Case& c : cases) {
        // LPOLESTR points to writable characters, so the name needs a buffer of its own that lives
        // through the call.
        std::u16string name = zelUtf8ToUtf16(c.name);
        LPOLESTR names[] = {name.data()};
        // 99 is no member's id, so an output that was never written shows up, including in the
        // failing cases, which must store DISPID_UNKNOWN.
        DISPID id = 99;
        EXPECT_EQ(calculator->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST(ComDispatch, InvokesWithArgumentsInDeclarationOrderDefaultsAndCoercions)
{
    auto calculator = makeCalculator();
    struct Case {
        const char* name;
        WORD flags;
        std::vector<zelVariant> args;
        HRESULT result;
        std::string value;
    };
    // The rows run in order on one object: the setter that turns "12" into a number has to come
    // before the getter that expects it. In the row giving "7/3/0/0.5" a missing second argument
    // takes its default although later ones are present, and 0.5 stays a double because "extra"
    // accepts any variant. Too few and too many arguments give the same error, and a member called
    // with the wrong kind counts as not found.
    const Case cases[] = {
        {"Combine", DISPATCH_METHOD, {zelVariant::fromText("a")}, S_OK, "a/3/-1/missing"},
        {"Combine", DISPATCH_METHOD, {zelVariant::fromText("a"), zelVariant::fromText("5")}, S_OK, "a/5/-1/missing"},
        {"Combine", DISPATCH_METHOD,
         {zelVariant::fromI4(7), zelVariant::missing(), zelVariant::fromI4(0), zelVariant::fromR8(0.5)},
         S_OK, "7/3/0/0.5"},
        {"Combine", DISPATCH_METHOD, {zelVariant::fromText("a"), zelVariant::fromText("abc")},
         DISP_E_TYPEMISMATCH, ""},
        {"Combine", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, ""},
        {"Combine", DISPATCH_METHOD,
         {zelVariant::fromI4(1), zelVariant::fromI4(1), zelVariant::fromI4(1), zelVariant::fromI4(1),
          zelVariant::fromI4(1)},
         DISP_E_BADPARAMCOUNT, ""},
        {"Combine", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {zelVariant::fromText("b")}, S_OK, "b/3/-1/missing"},
        {"ReadOnly", DISPATCH_PROPERTYGET, {}, S_OK, "0.5"},
        {"ReadOnly", DISPATCH_PROPERTYPUT, {zelVariant::fromR8(1)}, DISP_E_MEMBERNOTFOUND, ""},
        {"Value", DISPATCH_PROPERTYPUT, {zelVariant::fromText("12")}, S_OK, ""},
        {"Value", DISPATCH_PROPERTYGET, {}, S_OK, "12"},
        {"Value", DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, ""},
        {"Value", DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT, ""},
    };
    // Each row gets a fresh result, so a failed call can be checked for leaving it empty.
    for (const Case& c : cases) {
        zelVariant result;
        EXPECT_EQ(zelDispatchCall(calculator.get(), c.name, c.flags, c.args, &result), c.result) << c.name;
        if (c.result == S_OK)
            EXPECT_EQ(result.text(), c.value) << c.name;
        else
            EXPECT_EQ(result.vt, VT_EMPTY) << c.name;
    }
}

TEST(ComDispatch, ReportsTheArgumentThatFailedCoercionInCallOrder)
{
    auto calculator = makeCalculator();
    // In declaration order this is text "a", count "abc" and flag "x". The first parameter accepts
    // its text, while "abc" can't become a VT_I4.
    zelVariant args[] = {zelVariant::fromText("x"), zelVariant::fromText("abc"), zelVariant::fromText("a")};
    // rgvarg holds the last argument first: "abc" is the second of three, index 1.
    DISPPARAMS params = {args, nullptr, 3, 0};
    UINT argError = 99;
    zelVariant result;
    EXPECT_EQ(calculator->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);
    // No member has id 42, so the call is refused whatever its arguments are.
    EXPECT_EQ(calculator->Invoke(42, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
              DISP_E_MEMBERNOTFOUND);
}

TEST(ComDispatch, GivesASetterItsValueAfterItsOptionalArguments)
{
    auto calculator = makeCalculator();
    // One argument for two parameters goes to the required value, not to the optional id in front
    // of it. With two arguments, as in the next call, they fill id and value in order.
    EXPECT_EQ(zelDispatchCall(calculator.get(), "Label", DISPATCH_PROPERTYPUT, {zelVariant::fromText("v1")}, nullptr), S_OK);
    EXPECT_EQ(calculator->label, "v1");
    EXPECT_EQ(calculator->lastLabelId, "");
    EXPECT_EQ(zelDispatchCall(calculator.get(), "Label", DISPATCH_PROPERTYPUT,
                              {zelVariant::fromText("id7"), zelVariant::fromText("v2")}, nullptr),
              S_OK);
    EXPECT_EQ(calculator->label, "v2");
    EXPECT_EQ(calculator->lastLabelId, "id7");
    // Named arguments other than the setter's value are refused.
    DISPID named = 5;
    zelVariant value = zelVariant::fromI4(1);
    DISPPARAMS params = {&value, &named, 1, 1};
    EXPECT_EQ(calculator->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
}

TEST(ComDispatch, RefusesCallsFromAnotherThread)
{
    auto calculator = makeCalculator();
    // The S_OK start value means that the refusal must really come from the call. Reading it is
    // sound only after join, which orders the other thread's write before it.
    HRESULT fromOther = S_OK;
    std::thread other([&] {
        fromOther = zelDispatchCall(calculator.get(), "Value", DISPATCH_PROPERTYGET, {}, nullptr);
    });
    other.join();
    EXPECT_EQ(fromOther, RPC_E_WRONG_THREAD);
    // The same call works on the thread that created the object, so the refusal was due to the
    // thread alone.
    EXPECT_EQ(zelDispatchCall(calculator.get(), "Value", DISPATCH_PROPERTYGET, {}, nullptr), S_OK);
}

TEST(ComDispatch, DescribesItsMembersThroughTypeInformation)
{
    auto calculator = makeCalculator();
    zelComPtr<ITypeInfo> info;
    ASSERT_EQ(calculator->GetTypeInfo(0, 0, info.put()), S_OK);
    const zelDispInterface* described = nullptr;
    ASSERT_EQ(info->GetDispInterface(&described), S_OK);
    EXPECT_STREQ(described->name, "ICalculator");
    // Getters and setters count separately: two for Value, two for Label, one for Combine and one
    // for ReadOnly make six.
    EXPECT_EQ(described->members.size(), 6u);
    EXPECT_EQ(calculator->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);

    // Type information for a class has no members of its own and only refers to interfaces. Index
    // 0 leads to the described interface; with null as the second argument there is nothing at
    // index 1.
    zelComPtr<ITypeInfo> classInfo = zelComPtr<ITypeInfo>::adopt(zelCreateClassTypeInfo(calculatorDescription(), nullptr));
    EXPECT_EQ(classInfo->GetDispInterface(&described), E_NOTIMPL);
    zelComPtr<ITypeInfo> first;
    ASSERT_EQ(classInfo->GetRefTypeInfo(0, first.put()), S_OK);
    EXPECT_EQ(first->GetDispInterface(&described), S_OK);
    EXPECT_EQ(classInfo->GetRefTypeInfo(1, first.put()), E_INVALIDARG);
}
