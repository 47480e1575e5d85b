#pragma once

class zelField;
class zelMFType;
class zelSFNode;
class zelSFString;
class zelSFUrl;

// The write rules that keep the scene sound whatever a script assigns.

// The node of `source` goes into `target` (a holder, or an element holder of
// `list`): refused (nothing changes) when the node's type does not fit the
// field's node data type, or when the node would end up inside its own
// subtree. The holder counts the node; the script's holder is never shared.
void zelPutNode(zelSFNode& target, const zelSFNode* source, zelField* list = nullptr);
// Element of a list takes a copy of the given text (URL); the list is marked
// changed and its node told, as a list write does.
void zelCopyStringInto(zelMFType& list, zelSFString& element, const zelSFString& given);
void zelCopyUrlInto(zelMFType& list, zelSFUrl& element, const zelSFUrl& given);
// The node's event handler for a field of kind eventIn or exposedField.
void zelNotifyOwner(zelField& field);
