"""Messages and text forms that show a command's class name, for a class whose metaclass makes
__name__ any object: the name is shown as an f-string shows it, never read as text unchecked."""

NAMELESS = r'''
import tarvik.compiler.chanasm as ca

class Meta(type):
    @property
    def __name__(cls):
        return 5

def shown(cls, *args):
    odd = Meta("Odd", (cls,), {})
    try:
        return repr(odd(*args)) if cls is ca.QNumber else bytes(odd(*args))
    except ca.AssemblyError as err:
        return err.args

print(shown(ca.QNumber))
print(shown(ca.QInsResetF, "r", "none"))
print(shown(ca.QInsEnvelop, "e", "shape"))
'''


def test_class_name_that_is_not_text(python):
    assert python(NAMELESS) == [
        "5(0)",
        "(\"5.type can only be one of dict_keys(['all', 'single', 'phase'])\",)",
        "('The type of 5.envelop must be one of np.ndarray or wf.Waveform',)",
    ]
