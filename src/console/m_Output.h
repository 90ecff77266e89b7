/*
 * Gives TOutputWindows the name TOutput, with its constructors and nothing added.
 */
#pragma once

#include "console/m_Output_Windows.h"

class TOutput : public TOutputWindows {
 public:
  using TOutputWindows::TOutputWindows;
};
