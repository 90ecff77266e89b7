/*
 * Gives TInputWindows the name TInput, with its constructors and nothing added.
 */
#pragma once

#include "console/m_Input_Windows.h"

class TInput : public TInputWindows {
 public:
  using TInputWindows::TInputWindows;
};
