! The yardstick of the codec benchmark: the same records formatted and read by
! the Fortran run-time library, with formatted WRITE and READ on an internal
! character variable. Each routine works through an array one record per
! statement (ten fields a record for the writes, twenty for the reads, as the
! report's rows and the deck's map cards) and returns a checksum of the text
! so that no work can be left out.
module gfortran_fields
  use, intrinsic :: iso_c_binding, only: c_int, c_float, c_double, c_char
  implicit none
  private
  public :: gf_write_e12_5, gf_write_1p_e10_2, gf_write_f12_7, gf_write_g12_5, gf_write_i5
  public :: gf_read_g4_1, gf_read_i4

contains

  ! n values, n a multiple of ten.
  integer(c_int) function gf_write_e12_5(v, n) bind(C, name='gf_write_e12_5') result(sum)
    real(c_float), intent(in) :: v(*)
    integer(c_int), value :: n
    character(len=120) :: rec
    integer :: i
    sum = 0
    do i = 1, n, 10
      write (rec, '(10E12.5)', round='COMPATIBLE') v(i:i + 9)
      sum = sum + ichar(rec(120:120))
    end do
  end function gf_write_e12_5

  integer(c_int) function gf_write_1p_e10_2(v, n) bind(C, name='gf_write_1p_e10_2') result(sum)
    real(c_float), intent(in) :: v(*)
    integer(c_int), value :: n
    character(len=101) :: rec
    integer :: i
    sum = 0
    do i = 1, n, 10
      write (rec, '('' '',1P,10E10.2)', round='COMPATIBLE') v(i:i + 9)
      sum = sum + ichar(rec(101:101))
    end do
  end function gf_write_1p_e10_2

  integer(c_int) function gf_write_f12_7(v, n) bind(C, name='gf_write_f12_7') result(sum)
    real(c_double), intent(in) :: v(*)
    integer(c_int), value :: n
    character(len=121) :: rec
    integer :: i
    sum = 0
    do i = 1, n, 10
      write (rec, '(''0'',10F12.7)', round='COMPATIBLE') v(i:i + 9)
      sum = sum + ichar(rec(121:121))
    end do
  end function gf_write_f12_7

  integer(c_int) function gf_write_g12_5(v, n) bind(C, name='gf_write_g12_5') result(sum)
    real(c_double), intent(in) :: v(*)
    integer(c_int), value :: n
    character(len=120) :: rec
    integer :: i
    sum = 0
    do i = 1, n, 10
      write (rec, '(10G12.5)', round='COMPATIBLE') v(i:i + 9)
      sum = sum + ichar(rec(116:116))
    end do
  end function gf_write_g12_5

  integer(c_int) function gf_write_i5(v, n) bind(C, name='gf_write_i5') result(sum)
    integer(c_int), intent(in) :: v(*)
    integer(c_int), value :: n
    character(len=50) :: rec
    integer :: i
    sum = 0
    do i = 1, n, 10
      write (rec, '(10I5)') v(i:i + 9)
      sum = sum + ichar(rec(50:50))
    end do
  end function gf_write_i5

  ! ncards cards of 80 columns, one after the other in text.
  integer(c_int) function gf_read_g4_1(text, ncards) bind(C, name='gf_read_g4_1') result(sum)
    character(kind=c_char), intent(in) :: text(*)
    integer(c_int), value :: ncards
    character(len=80) :: card
    real(c_float) :: row(20)
    integer :: j
    sum = 0
    do j = 1, ncards
      card = transfer(text((j - 1) * 80 + 1:j * 80), card)
      read (card, '(20G4.1)') row
      sum = sum + int(row(20))
    end do
  end function gf_read_g4_1

  integer(c_int) function gf_read_i4(text, ncards) bind(C, name='gf_read_i4') result(sum)
    character(kind=c_char), intent(in) :: text(*)
    integer(c_int), value :: ncards
    character(len=80) :: card
    integer(c_int) :: row(20)
    integer :: j
    sum = 0
    do j = 1, ncards
      card = transfer(text((j - 1) * 80 + 1:j * 80), card)
      read (card, '(20I4)') row
      sum = sum + row(20)
    end do
  end function gf_read_i4

end module gfortran_fields
